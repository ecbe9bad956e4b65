#pragma once
// The logger of one shared library. Each library that logs (the host library,
// every plugin) is built with its own copy of this class and its own spdlog
// registry, so a process holds one independent logger per library. All are
// configured from the same environment, read once when the instance is built.

#include <spdlog/logger.h>

#include <memory>
#include <string>

#include "orvane/export.h"

namespace orvane {

class ORVANE_EXPORT LogManager {
 public:
  // Built on first use (thread-safe), destroyed at process exit.
  static LogManager& getInstance();

  explicit LogManager(const std::string& logger_name);
  ~LogManager();
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  // Not thread-safe against logging: call only while no thread logs.
  void setOpen(bool enable);
  void openFile(const std::string& path);
  void setLogFile(const std::string& path);
  void openStdout();
  void installDisabledLogger();
  void resetLogger();

  bool isOpen() const;

  // `module` padded with blanks or cut to `width` (10 when below 1), wrapped
  // in `colour` (grey when null or empty) while the console is installed and
  // NO_COLOR is unset or empty.
  static std::string format_module_column(const std::string& module, int width, const char* colour);

  spdlog::logger* getLogger() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
  std::string name;
};

}  // namespace orvane

// One log line under a module column. `message` must be a string literal in
// fmt syntax; nothing is formatted while the logger is off.
#define ORV_LOG(level, module, width, colour, message, ...)                                                       \
  do {                                                                                                            \
    ::orvane::LogManager& orv_log_manager_ = ::orvane::LogManager::getInstance();                                 \
    if (orv_log_manager_.isOpen())                                                                                \
      orv_log_manager_.getLogger()->log(::spdlog::source_loc{}, level, "{} | \033[40m\033[97m" message "\033[0m", \
                                        ::orvane::LogManager::format_module_column(module, width, colour),        \
                                        ##__VA_ARGS__);                                                           \
  } while (0)

// The host library's modules: ten characters, grey.
#define ORV_API_LOG(level, module, message, ...) ORV_LOG(level, module, 10, nullptr, message, ##__VA_ARGS__)
#define ORV_API_INFO(module, message, ...) ORV_API_LOG(::spdlog::level::info, module, message, ##__VA_ARGS__)
#define ORV_API_WARN(module, message, ...) ORV_API_LOG(::spdlog::level::warn, module, message, ##__VA_ARGS__)
#define ORV_API_ERROR(module, message, ...) ORV_API_LOG(::spdlog::level::err, module, message, ##__VA_ARGS__)
