// Chains that reach the name-constraint checks from every side, made at test time: a root, an
// intermediate and a leaf, Ed25519 throughout and with the key identifiers strict verifiers ask for, each
// with the extensions its case gives. A case says what the chain check answers and what OpenSSL's strict
// verification answers. Where OpenSSL refuses, the check must refuse as well; where OpenSSL accepts, the
// check may still refuse for a reason OpenSSL does not look at.
#pragma once
#include <string>
#include <vector>

#include "tls/CertForge.h"

constexpr char kNcNow[] = "20300101000000";  // inside every certificate's validity

struct NcChainCase {
  const char* what;
  std::vector<Bytes> root;   // beyond basicConstraints, keyUsage and the key identifiers
  std::vector<Bytes> inter;  // the same
  std::vector<Bytes> leaf;   // the leaf's own, its subjectAltName included
  const char* host;
  bool want;     // the chain check's answer
  bool openssl;  // OpenSSL's, under X509_V_FLAG_X509_STRICT
};

struct NcChain {
  Bytes root, inter, leaf;
};

inline NcChain ForgeNcChain(const NcChainCase& c) {
  static const ForgeKey kRoot = ForgeKeyFrom(21), kInter = ForgeKeyFrom(22), kLeaf = ForgeKeyFrom(23);
  auto caExtensions = [](const ForgeKey& key, const ForgeKey* issuer, const std::vector<Bytes>& more) {
    std::vector<Bytes> out = {CaExtension(), CertSignUsage(), SubjectKeyIdExtension(key)};
    if (issuer) out.push_back(AuthorityKeyIdExtension(*issuer));
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  ForgeCert root, inter, leaf;
  root.subject = root.issuer = "Forged Root";
  root.key = root.signer = &kRoot;
  root.extensions = caExtensions(kRoot, nullptr, c.root);
  inter.subject = "Forged Intermediate";
  inter.issuer = root.subject;
  inter.key = &kInter;
  inter.signer = &kRoot;
  inter.extensions = caExtensions(kInter, &kRoot, c.inter);
  // A common name that is no host name, so that no verifier takes it for one.
  leaf.subject = "Forged Leaf";
  leaf.issuer = inter.subject;
  leaf.key = &kLeaf;
  leaf.signer = &kInter;
  leaf.extensions = {SubjectKeyIdExtension(kLeaf), AuthorityKeyIdExtension(kInter)};
  leaf.extensions.insert(leaf.extensions.end(), c.leaf.begin(), c.leaf.end());
  return NcChain{Forge(root), Forge(inter), Forge(leaf)};
}

inline std::vector<NcChainCase> NcChainCases() {
  const char* host = "chain.example.test";
  auto san = [](std::initializer_list<Bytes> names) { return SanExtension(names); };
  auto constrain = [](const Bytes& constraints, bool critical = true) {
    return Extension(kOidNameConstraints, critical, constraints);
  };
  const Bytes permitExample = Constraints({DnsName("example.test")}, {});
  const Bytes ten = {10, 0, 0, 0, 255, 0, 0, 0};  // 10.0.0.0/8
  const Bytes tenInside = {10, 1, 2, 3};
  const Bytes tenMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3};  // ::ffff:10.1.2.3
  const char* mappedHost = "[::ffff:10.1.2.3]";
  return {
      {"a permitted name", {constrain(permitExample)}, {}, {san({DnsName(host)})}, host, true, true},
      {"an excluded name", {constrain(Constraints({}, {DnsName("example.test")}))}, {}, {san({DnsName(host)})}, host,
       false, false},
      {"a name outside the intermediate's permitted subtree", {}, {constrain(Constraints({DnsName("other.test")}, {}))},
       {san({DnsName(host)})}, host, false, false},
      {"a wildcard inside the permitted subtree", {constrain(permitExample)}, {}, {san({DnsName("*.example.test")})},
       host, true, true},
      // Only a CA may carry name constraints.
      {"nameConstraints on the leaf", {}, {}, {san({DnsName(host)}), constrain(permitExample)}, host, false, true},
      // Name constraints hold whether or not they are marked critical, as the web's CAs carry them both ways.
      {"a non-critical nameConstraints on the root", {constrain(permitExample, false)}, {}, {san({DnsName(host)})},
       host, true, true},
      {"a non-critical nameConstraints on the intermediate", {}, {constrain(permitExample, false)},
       {san({DnsName(host)})}, host, true, true},
      {"a name outside a non-critical permitted subtree", {}, {constrain(Constraints({DnsName("other.test")}, {}), false)},
       {san({DnsName(host)})}, host, false, false},
      {"an excluded name under a non-critical nameConstraints", {constrain(Constraints({}, {DnsName("example.test")}), false)},
       {}, {san({DnsName(host)})}, host, false, false},
      // A dNSName subtree with a leading period is no DNS name: the CA writing it is refused.
      {"a permitted dNSName subtree with a leading period", {}, {constrain(Constraints({DnsName(".example.test")}, {}))},
       {san({DnsName(host)})}, host, false, true},
      // A permitted subtree holds host names only, not what merely ends in its name.
      {"a leading period among the leaf's names", {constrain(permitExample)}, {},
       {san({DnsName(host), DnsName(".example.test")})}, host, false, true},
      {"an empty label among the leaf's names", {constrain(permitExample)}, {},
       {san({DnsName(host), DnsName("a..example.test")})}, host, false, true},
      {"an underscore among the leaf's names", {constrain(permitExample)}, {},
       {san({DnsName(host), DnsName("a_b.example.test")})}, host, false, true},
      {"a wildcard that is not the leftmost label", {constrain(permitExample)}, {},
       {san({DnsName(host), DnsName("a.*.example.test")})}, host, false, true},
      {"a malformed permitted subtree", {constrain(Constraints({DnsName("example.test"), DnsName("a..test")}, {}))}, {},
       {san({DnsName(host)})}, host, false, true},
      {"an address in an excluded subtree", {constrain(Constraints({}, {IpName(ten)}))}, {}, {san({IpName(tenInside)})},
       "10.1.2.3", false, false},
      // The IPv4-mapped spelling of an address must not carry it past a subtree written for IPv4.
      {"that address IPv4-mapped", {constrain(Constraints({}, {IpName(ten)}))}, {}, {san({IpName(tenMapped)})},
       mappedHost, false, true},
      {"an IPv4-mapped address under a permitted IPv4 subtree", {constrain(Constraints({IpName(ten)}, {}))}, {},
       {san({IpName(tenMapped)})}, mappedHost, false, false},
      {"an IPv4-mapped address where no address is bounded", {constrain(permitExample)}, {}, {san({IpName(tenMapped)})},
       mappedHost, true, true},
  };
}
