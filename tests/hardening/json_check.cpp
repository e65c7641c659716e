// Test helper: a small recursive-descent JSON checker; nesting is bounded so a
// hostile text cannot exhaust the stack.
#include "hardening/json_check.h"

#include <cstddef>
#include <cstring>

namespace {

class JsonChecker {
 public:
  explicit JsonChecker(std::string_view text) : FText(text) {}

  // The text must hold exactly one value with only blanks around it; for "1 2" the value stops at
  // the second digit, so FAt is not at the end and the result is false.
  bool Whole() {
    SkipBlanks();
    if (!Value(0)) return false;
    SkipBlanks();
    return FAt == FText.size();
  }

 private:
  static constexpr int kMaxDepth = 64;

  bool AtEnd() const { return FAt >= FText.size(); }
  // At the end this gives '\0', so every caller can compare the next character without its own
  // bounds check.
  char Peek() const { return AtEnd() ? '\0' : FText[FAt]; }

  void SkipBlanks() {
    while (!AtEnd() && std::strchr(" \t\r\n", FText[FAt]) != nullptr) ++FAt;
  }

  bool Literal(std::string_view word) {
    // substr stops at the end of the view, so a cut tail such as "tru" compares unequal instead of
    // reading past it.
    if (FText.substr(FAt, word.size()) != word) return false;
    FAt += word.size();
    return true;
  }

  bool Value(int depth) {
    // Each container passes depth + 1 to its members, so recursion stays within kMaxDepth frames;
    // a member at depth 65 fails, while an empty innermost container at depth 64 still passes.
    if (depth > kMaxDepth) return false;
    switch (Peek()) {
      case '{': return Object(depth);
      case '[': return Array(depth);
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      // Anything that does not start a number fails here too, including the '\0' that Peek gives
      // at the end of an empty text.
      default: return Number();
    }
  }

  bool Object(int depth) {
    ++FAt;
    SkipBlanks();
    // The comma operator steps past the closing brace and then yields true.
    if (Peek() == '}') return ++FAt, true;
    for (;;) {
      SkipBlanks();
      // Keys must be strings; after a comma this also rejects a trailing comma such as {"a":1,}.
      if (Peek() != '"' || !String()) return false;
      SkipBlanks();
      if (Peek() != ':') return false;
      ++FAt;
      SkipBlanks();
      if (!Value(depth + 1)) return false;
      SkipBlanks();
      if (Peek() == '}') return ++FAt, true;
      if (Peek() != ',') return false;
      ++FAt;
    }
  }

  bool Array(int depth) {
    ++FAt;
    SkipBlanks();
    if (Peek() == ']') return ++FAt, true;
    for (;;) {
      SkipBlanks();
      if (!Value(depth + 1)) return false;
      SkipBlanks();
      // After a comma, Value must find an element, so "[1,]" fails when Number meets the bracket.
      if (Peek() == ']') return ++FAt, true;
      if (Peek() != ',') return false;
      ++FAt;
    }
  }

  bool String() {
    ++FAt;
    while (!AtEnd()) {
      // The cast keeps bytes of 0x80 and above out of the control-character test below.
      const unsigned char c = static_cast<unsigned char>(FText[FAt++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      // A backslash at the very end reads as '\0', which the check below rejects.
      const char escape = Peek();
      ++FAt;
      if (escape == 'u') {
        for (int k = 0; k < 4; ++k, ++FAt) {
          if (AtEnd() || std::strchr("0123456789abcdefABCDEF", FText[FAt]) == nullptr) return false;
        }
      } else if (escape == '\0' || std::strchr("\"\\/bfnrt", escape) == nullptr) {
        return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  bool Digits() {
    const std::size_t start = FAt;
    while (!AtEnd() && FText[FAt] >= '0' && FText[FAt] <= '9') ++FAt;
    return FAt > start;
  }

  bool Number() {
    if (Peek() == '-') ++FAt;
    // A leading zero stands alone: "01" stops after the 0, and the caller then fails on the 1.
    if (Peek() == '0') {
      ++FAt;
    } else if (!Digits()) {
      return false;
    }
    // A fraction needs at least one digit, so "1." fails.
    if (Peek() == '.' && (++FAt, !Digits())) return false;
    if (Peek() == 'e' || Peek() == 'E') {
      ++FAt;
      if (Peek() == '+' || Peek() == '-') ++FAt;
      if (!Digits()) return false;
    }
    return true;
  }

  std::string_view FText;
  std::size_t FAt = 0;
};

}  // namespace

bool IsWellFormedJson(std::string_view text) { return JsonChecker(text).Whole(); }
