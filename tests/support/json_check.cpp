// A recursive-descent JSON form checker for the tests (see json_check.h).
#include "support/json_check.h"

#include <cctype>
#include <cstddef>

namespace {

// Walks the text once with the single cursor FPos; each method consumes one whole construct and
// returns true, or returns false, and any false fails the whole check.
class TJsonChecker {
 public:
  explicit TJsonChecker(std::string_view text) : FText(text) {}

  bool Document() {
    SkipSpace();
    if (!Value(0)) {
      return false;
    }
    SkipSpace();
    // Only white space may follow the value: for "1 2" the value 1 parses, but FPos stops at the
    // 2.
    return FPos == FText.size();
  }

 private:
  // Value() rejects depth above this, so 202 nested brackets fail at the innermost one and the
  // recursion stays bounded.
  static constexpr int iMaxDepth = 200;

  bool AtEnd() const { return FPos >= FText.size(); }
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      ++FPos;
    }
  }

  bool Literal(std::string_view word) {
    // Text cut short, as "tru", gives no match; a word that runs on, as "truex", passes here and
    // fails at the caller's next check.
    if (FText.substr(FPos, word.size()) != word) {
      return false;
    }
    FPos += word.size();
    return true;
  }

  bool Digits() {
    const std::size_t start = FPos;
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
      ++FPos;
    }
    return FPos > start;
  }

  bool Number() {
    if (Peek() == '-') {
      ++FPos;
    }
    // A leading zero stands alone: in "012" the 0 is the whole integer part and the 1 is left for
    // the caller, which rejects it.
    if (Peek() == '0') {
      ++FPos;
    } else if (!Digits()) {
      return false;
    }
    if (Peek() == '.') {
      ++FPos;
      if (!Digits()) {
        return false;
      }
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++FPos;
      if (Peek() == '+' || Peek() == '-') {
        ++FPos;
      }
      if (!Digits()) {
        return false;
      }
    }
    return true;
  }

  bool String() {
    if (Peek() != '"') {
      return false;
    }
    ++FPos;
    while (!AtEnd()) {
      const auto c = static_cast<unsigned char>(FText[FPos++]);
      if (c == '"') {
        return true;
      }
      // Raw control characters must be escaped.
      if (c < 0x20) {
        return false;
      }
      if (c == '\\') {
        const char escaped = Peek();
        ++FPos;
        if (escaped == 'u') {
          for (int i = 0; i < 4; ++i, ++FPos) {
            if (!std::isxdigit(static_cast<unsigned char>(Peek()))) {
              return false;
            }
          }
        } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos || escaped == '\0') {
          return false;
        }
      }
    }
    return false;
  }

  // Elements of an array (member == false) or members of an object.
  bool Sequence(char close, bool member, int depth) {
    ++FPos;
    SkipSpace();
    // Only here may a container be empty; in the loop a value must follow each comma, so "[1,]"
    // fails when Value meets the ']'.
    if (Peek() == close) {
      ++FPos;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (member) {
        if (!String()) {
          return false;
        }
        SkipSpace();
        if (Peek() != ':') {
          return false;
        }
        ++FPos;
        SkipSpace();
      }
      if (!Value(depth + 1)) {
        return false;
      }
      SkipSpace();
      if (Peek() == ',') {
        ++FPos;
        continue;
      }
      if (Peek() == close) {
        ++FPos;
        return true;
      }
      return false;
    }
  }

  bool Value(int depth) {
    if (depth > iMaxDepth) {
      return false;
    }
    switch (Peek()) {
      case '{': return Sequence('}', true, depth);
      case '[': return Sequence(']', false, depth);
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

}  // namespace

bool IsValidJson(std::string_view text) { return TJsonChecker(text).Document(); }
