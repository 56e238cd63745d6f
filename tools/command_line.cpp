#include "tools/command_line.h"

#include <optional>

namespace tacitune::host {

namespace {

Failure UnknownOption(const std::string& command, const std::string& arg) {
  return UsageFailure(command, command + ": unknown option '" + arg + "'");
}

Failure TakesNoValue(const std::string& command, const std::string& spelled) {
  return UsageFailure(command, command + ": " + spelled + " takes no value");
}

// One pass over a command's words, option by option.
class OptionReader {
 public:
  OptionReader(const std::vector<std::string>& args, std::span<const OptionRule> rules)
      : args_(args), rules_(rules), command_(args[0]) {}

  Result<ReadArgs> Read() {
    bool words_only = false;
    for (at_ = 1; at_ < args_.size(); ++at_) {
      const std::string& arg = args_[at_];
      if (words_only || arg.size() < 2 || arg[0] != '-') {
        read_.words.push_back(arg);
      } else if (arg == "--") {
        words_only = true;
      } else if (Result<void> read = arg[1] == '-' ? ReadLong(arg) : ReadShort(arg); !read) {
        return read.TakeError();
      }
    }
    return std::move(read_);
  }

 private:
  // "--name", "--name=value" or "--name value".
  Result<void> ReadLong(const std::string& arg) {
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionRule* rule = nullptr;
    for (const OptionRule& candidate : rules_) {
      if (name == candidate.long_name) rule = &candidate;
    }
    if (!rule) return UnknownOption(command_, name);
    std::optional<std::string> attached;
    if (eq != std::string::npos) attached = arg.substr(eq + 1);
    if (!rule->takes_value) {
      if (attached) return TakesNoValue(command_, name);
      read_.options.push_back({rule, name, {}});
      return Success();
    }
    return TakeValue(*rule, name, std::move(attached));
  }

  // "-x", "-xVALUE", "-x VALUE" or bundled flags "-qx".
  Result<void> ReadShort(const std::string& arg) {
    for (size_t at = 1; at < arg.size(); ++at) {
      const std::string spelled = std::string("-") + arg[at];
      const OptionRule* rule = nullptr;
      for (const OptionRule& candidate : rules_) {
        if (candidate.short_name != 0 && arg[at] == candidate.short_name) rule = &candidate;
      }
      if (!rule) return UnknownOption(command_, at == 1 ? arg : spelled);
      if (rule->takes_value) {
        std::optional<std::string> attached;
        if (at + 1 < arg.size()) attached = arg.substr(at + 1);
        return TakeValue(*rule, spelled, std::move(attached));
      }
      if (at + 1 < arg.size() && arg[at + 1] == '=') return TakesNoValue(command_, spelled);
      read_.options.push_back({rule, spelled, {}});
    }
    return Success();
  }

  // The value of an option that takes one: attached, or the next word.
  Result<void> TakeValue(const OptionRule& rule, const std::string& spelled, std::optional<std::string> attached) {
    if (!attached) {
      if (at_ + 1 >= args_.size()) return UsageFailure(command_, command_ + ": " + spelled + " " + rule.missing);
      attached = args_[++at_];
    }
    read_.options.push_back({&rule, spelled, std::move(*attached)});
    return Success();
  }

  const std::vector<std::string>& args_;
  const std::span<const OptionRule> rules_;
  const std::string& command_;
  size_t at_ = 1;
  ReadArgs read_;
};

}  // namespace

bool GivenOption::Is(const char* long_name) const { return rule->long_name == std::string(long_name); }

Result<ReadArgs> ReadOptions(const std::vector<std::string>& args, std::span<const OptionRule> rules) {
  return OptionReader(args, rules).Read();
}

Failure UsageFailure(const std::string& topic, const std::string& message) {
  return Fail(message + " (see 'tacitune help" + (topic.empty() ? "" : " " + topic) + "')");
}

Failure Unexpected(const std::string& command, const std::string& arg) {
  return UsageFailure(command, command + ": unexpected argument '" + arg + "'");
}

Failure MissingValue(const std::string& command, const GivenOption& option) {
  return UsageFailure(command, command + ": " + option.spelled + " " + option.rule->missing);
}

}  // namespace tacitune::host
