// The command-line option check of the service: short options ("-p 9000",
// letters may be grouped) and long options ("--port=9000"), each declared with
// a trailing ":" when it needs a value. A pure function of the argument list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TCommandLine {
 public:
  // Checks the arguments (without the program name) against the short option
  // letters (such as "hp:") and the blank-separated long option names (such as
  // "help port:"). Stops at the first fault. Names are case-sensitive; an
  // argument that does not begin with "-" is not an option and is ignored.
  TCommandLine(const std::vector<std::string>& arguments, std::string_view shortOptions,
               std::string_view longOptions);

  // The first fault, or "" when the command line is sound.
  const std::string& Error() const { return FError; }

  // Whether the option was given in either form.
  bool HasOption(char letter, std::string_view name) const;
  // The value of the last short form if there is one, else of the last long
  // form; nullopt when the option was not given with a value.
  std::optional<std::string> OptionValue(char letter, std::string_view name) const;

 private:
  struct Occurrence {
    bool isShort = false;
    std::string name;  // the letter for a short form
    std::optional<std::string> value;
  };

  std::vector<Occurrence> FOccurrences;
  std::string FError;
};
