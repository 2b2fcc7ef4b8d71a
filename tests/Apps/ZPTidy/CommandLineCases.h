// Command lines and the arguments the C runtime makes of them, shared by the splitter's own test and its
// comparison with a program started through the ordinary runtime.
#pragma once
#include <string>
#include <vector>

struct CommandLineCase {
  const char* line;
  std::vector<std::string> argv;
  // Wine's C runtime reads the program name with the rules of the other arguments (a backslash escapes
  // a quote there too); the Microsoft runtimes do not.
  bool sameUnderWine = true;
};

inline const std::vector<CommandLineCase>& CommandLineCases() {
  static const std::vector<CommandLineCase> cases = {
      {"prog a b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      // The program name: quotes only toggle, backslashes are plain characters.
      {"C:\\a\"b c\"d\\x.exe e", {"C:\\ab cd\\x.exe", "e"}},
      {"\"C:\\dir\\\"x y", {"C:\\dir\\x", "y"}, false},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p a\\\\\\\\\"b c\"", {"p", "a\\\\b c"}},
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"a\"\"b c\" d", {"p", "a\"b c", "d"}},
      {"p \"\"", {"p", ""}},
      {"p \"\" \"\"", {"p", "", ""}},
      {"p  \t a\t\tb  ", {"p", "a", "b"}},
      {"p \"unterminated a", {"p", "unterminated a"}},
      {"p a\\", {"p", "a\\"}},
      {"p a\"b\"c", {"p", "abc"}},
      {"p \xE6\xB8\x85\xE7\x90\x86 \"x \xE4\xBD\xA0\"", {"p", "\xE6\xB8\x85\xE7\x90\x86", "x \xE4\xBD\xA0"}},
      {"p --shot --page home", {"p", "--shot", "--page", "home"}},
  };
  return cases;
}
