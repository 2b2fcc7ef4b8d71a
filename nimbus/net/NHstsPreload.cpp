// Built-in HSTS list: well-known sites that are always reached over https.
#include <string.h>

#include "NHttpPolicy.h"

namespace {

// One row of the table. The domain must be lower case with no trailing dot, because matching folds
// only the host's letters and strips a dot only from the host.
struct PreloadRow {
  const char* domain;
  bool includeSubdomains;
};

// The bound must equal the number of rows: a larger one would leave rows with a null domain for
// strlen to read. Row order does not affect the result, as a hit on one row is enough.
const PreloadRow kPreload[112] = {
    {"google.com", true},        {"www.google.com", true},     {"accounts.google.com", true},
    {"mail.google.com", true},   {"drive.google.com", true},   {"docs.google.com", true},
    {"youtube.com", true},       {"www.youtube.com", true},    {"gmail.com", true},
    {"googlemail.com", true},    {"android.com", true},        {"chromium.org", true},
    {"gstatic.com", true},       {"googleapis.com", true},     {"blogger.com", true},
    {"facebook.com", true},      {"www.facebook.com", true},   {"messenger.com", true},
    {"instagram.com", true},     {"whatsapp.com", true},       {"twitter.com", true},
    {"x.com", true},             {"github.com", true},         {"githubusercontent.com", true},
    {"gitlab.com", true},        {"bitbucket.org", true},      {"paypal.com", false},
    {"www.paypal.com", false},   {"stripe.com", true},         {"dropbox.com", true},
    {"www.dropbox.com", true},   {"mozilla.org", true},        {"addons.mozilla.org", true},
    {"torproject.org", true},    {"eff.org", true},            {"letsencrypt.org", true},
    {"wikipedia.org", true},     {"wikimedia.org", true},      {"wikidata.org", true},
    {"apple.com", false},        {"icloud.com", true},         {"microsoft.com", false},
    {"live.com", false},         {"outlook.com", true},        {"office.com", true},
    {"bing.com", false},         {"linkedin.com", true},       {"www.linkedin.com", true},
    {"amazon.com", false},       {"www.amazon.com", false},    {"aws.amazon.com", true},
    {"cloudflare.com", true},    {"1password.com", true},      {"bitwarden.com", true},
    {"lastpass.com", true},      {"proton.me", true},          {"protonmail.com", true},
    {"signal.org", true},        {"telegram.org", true},       {"slack.com", true},
    {"zoom.us", false},          {"discord.com", true},        {"reddit.com", false},
    {"www.reddit.com", false},   {"stackoverflow.com", true},  {"stackexchange.com", true},
    {"npmjs.com", true},         {"www.npmjs.com", true},      {"pypi.org", true},
    {"rubygems.org", true},      {"crates.io", true},          {"golang.org", true},
    {"go.dev", true},            {"python.org", true},         {"rust-lang.org", true},
    {"nodejs.org", true},        {"debian.org", false},        {"ubuntu.com", false},
    {"kernel.org", true},        {"gnu.org", false},           {"apache.org", true},
    {"docker.com", true},        {"hub.docker.com", true},     {"kubernetes.io", true},
    {"heroku.com", true},        {"netlify.com", true},        {"vercel.com", true},
    {"digitalocean.com", true},  {"linode.com", true},         {"fastly.com", true},
    {"akamai.com", true},        {"okta.com", true},           {"auth0.com", true},
    {"duckduckgo.com", true},    {"yahoo.com", true},         {"login.yahoo.com", true},
    {"ebay.com", true},          {"etsy.com", true},           {"shopify.com", true},
    {"squareup.com", true},      {"coinbase.com", true},       {"kraken.com", true},
    {"binance.com", true},       {"wise.com", true},           {"revolut.com", true},
    {"n26.com", true},           {"mastodon.social", true},    {"matrix.org", true},
    {"keybase.io", true},        {"hackerone.com", true},      {"bugcrowd.com", true},
    {"ssllabs.com", true},
};

// Folds only the letters of a, so b must already be lower case. Both need n readable bytes, since
// no terminator is looked for.
bool EqualsNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    // Adding 32 turns 'G' (71) into 'g' (103); other bytes, including non-ASCII ones, are compared
    // as they are.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Scans the rows for an exact or subdomain match. The host must be a terminated, non-null string
// without a port: "github.com:443" matches nothing.
bool HstsPreloadMatch(const char* host) {
  size_t hn = strlen(host);
  if (hn > 0 && host[hn - 1] == '.') --hn;  // one trailing dot names the same host
  for (const PreloadRow& row : kPreload) {
    size_t dn = strlen(row.domain);
    if (hn == dn && EqualsNoCase(host, row.domain, dn)) return true;
    // The minimum of dn + 2 leaves room for a dot and one character before it, and keeps the
    // unsigned index from wrapping. For "api.github.com" (14) against "github.com" (10), host[3]
    // is the dot; "notgithub.com" has 't' at host[2] and fails.
    if (row.includeSubdomains && hn >= dn + 2 && host[hn - dn - 1] == '.' &&
        EqualsNoCase(host + hn - dn, row.domain, dn))
      return true;
  }
  return false;
}
