// The option check: every argument is looked at in order, and the first fault
// ends the check with the option parser's message for it.
#include "command_line.h"

namespace {

// How an option is declared: not at all, as a switch, or as taking a value.
enum class Declared { kUnknown, kSwitch, kNeedsValue };

// Positions are 1-based, counting the arguments after the program name.
std::string InvalidOption(std::size_t position, std::string_view name) {
  return "Invalid option at position " + std::to_string(position) + ": \"" + std::string(name) + "\"";
}
std::string NeedsArgument(std::size_t position, std::string_view name) {
  return "Option at position " + std::to_string(position) + " needs an argument : " + std::string(name);
}
std::string AllowsNoArgument(std::size_t position, std::string_view name) {
  return "Option at position " + std::to_string(position) + " does not allow an argument: " +
         std::string(name);
}

// ':' is never a letter, because it marks the letter before it as taking a value. In "hp:", 'h' is
// a switch and 'p' needs a value.
Declared FindShort(std::string_view shortOptions, char letter) {
  if (letter == ':') return Declared::kUnknown;
  const std::size_t at = shortOptions.find(letter);
  if (at == std::string_view::npos) return Declared::kUnknown;
  return at + 1 < shortOptions.size() && shortOptions[at + 1] == ':' ? Declared::kNeedsValue
                                                                      : Declared::kSwitch;
}

// Entries are separated by spaces, and empty entries from doubled spaces never match. In "help
// port:", "port" needs a value and "help" does not.
Declared FindLong(std::string_view longOptions, std::string_view name) {
  std::size_t start = 0;
  while (start <= longOptions.size()) {
    std::size_t end = longOptions.find(' ', start);
    if (end == std::string_view::npos) end = longOptions.size();
    std::string_view declared = longOptions.substr(start, end - start);
    bool needsValue = false;
    if (!declared.empty() && declared.back() == ':') {
      declared.remove_suffix(1);
      needsValue = true;
    }
    if (!declared.empty() && declared == name) {
      return needsValue ? Declared::kNeedsValue : Declared::kSwitch;
    }
    start = end + 1;
  }
  return Declared::kUnknown;
}

}  // namespace

// Arguments not starting with '-' are skipped as plain words, and the scan stops at the first
// fault.
TCommandLine::TCommandLine(const std::vector<std::string>& arguments, std::string_view shortOptions,
                           std::string_view longOptions) {
  for (std::size_t index = 0; index < arguments.size() && FError.empty(); ++index) {
    const std::string& argument = arguments[index];
    const std::size_t position = index + 1;
    if (argument.empty() || argument[0] != '-') continue;
    if (argument.size() == 1) {
      FError = InvalidOption(position, argument);
    } else if (argument[1] == '-') {
      // "--port=9000" gives name "port" and value "9000". "--port=" gives an empty value, which
      // still counts as present.
      const std::string_view body = std::string_view(argument).substr(2);
      const std::size_t equals = body.find('=');
      const std::string name(body.substr(0, equals));
      std::optional<std::string> value;
      if (equals != std::string_view::npos) value = std::string(body.substr(equals + 1));
      switch (FindLong(longOptions, name)) {
        case Declared::kUnknown:
          FError = InvalidOption(position, name);
          break;
        case Declared::kSwitch:
          if (value) FError = AllowsNoArgument(position, name);
          break;
        case Declared::kNeedsValue:
          if (!value) FError = NeedsArgument(position, name);
          break;
      }
      // An occurrence is recorded only when this argument raised no fault.
      if (FError.empty()) FOccurrences.push_back({false, name, value});
    } else {
      // A value-taking letter must come last in its group, and its value is the
      // next argument, which must not itself look like an option; an empty
      // argument does not, so it is a value.
      const bool nextIsValue = index + 1 < arguments.size() && !arguments[index + 1].starts_with('-');
      bool valueTaken = false;
      // In "-hp 9000", 'h' is a switch and 'p' takes "9000". "-ph 9000" faults at 'p' because it
      // is not last in its group.
      for (std::size_t at = 1; at < argument.size() && FError.empty(); ++at) {
        const char letter = argument[at];
        switch (FindShort(shortOptions, letter)) {
          case Declared::kUnknown:
            FError = InvalidOption(position, std::string(1, letter));
            break;
          case Declared::kSwitch:
            FOccurrences.push_back({true, std::string(1, letter), std::nullopt});
            break;
          case Declared::kNeedsValue:
            if (at + 1 < argument.size() || !nextIsValue) {
              FError = NeedsArgument(position, std::string(1, letter));
            } else {
              FOccurrences.push_back({true, std::string(1, letter), arguments[index + 1]});
              valueTaken = true;
            }
            break;
        }
      }
      // Skips the argument just consumed as a value so it is not scanned as a word.
      if (valueTaken) ++index;
    }
  }
  // After a fault no option is reported, so HasOption is false and OptionValue empty for every
  // option.
  if (!FError.empty()) FOccurrences.clear();
}

// A short occurrence matches by letter and a long one by name, so either spelling counts.
bool TCommandLine::HasOption(char letter, std::string_view name) const {
  for (const Occurrence& occurrence : FOccurrences) {
    if (occurrence.name == (occurrence.isShort ? std::string_view(&letter, 1) : name)) return true;
  }
  return false;
}

// The last value of each spelling wins, and a short value takes precedence: "-p 1 --port=2" gives
// "1".
std::optional<std::string> TCommandLine::OptionValue(char letter, std::string_view name) const {
  std::optional<std::string> shortValue;
  std::optional<std::string> longValue;
  for (const Occurrence& occurrence : FOccurrences) {
    if (occurrence.isShort && occurrence.name == std::string_view(&letter, 1)) {
      shortValue = occurrence.value;
    } else if (!occurrence.isShort && occurrence.name == name) {
      longValue = occurrence.value;
    }
  }
  return shortValue ? shortValue : longValue;
}
