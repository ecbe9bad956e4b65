#include "orvane/log.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "checked_file.h"

namespace orvane {

namespace {

constexpr const char* kPattern = "\033[38;5;19m[%Y-%m-%d %H:%M:%S.%e]\033[38;5;0m %^%-4!l%$ | %v";
constexpr const char* kGrey = "\033[90m";
constexpr const char* kReset = "\033[0m";

bool envSetAndNotEmpty(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

bool equalsIgnoringCase(const std::string& text, const char* name) {
  size_t i = 0;
  for (; i < text.size() && name[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != name[i]) return false;
  return i == text.size() && name[i] == '\0';
}

spdlog::level::level_enum levelFromName(const std::string& text) {
  static const struct {
    const char* name;
    spdlog::level::level_enum level;
  } kNames[] = {{"trace", spdlog::level::trace},  {"debug", spdlog::level::debug},       {"info", spdlog::level::info},
                {"warning", spdlog::level::warn}, {"warn", spdlog::level::warn},         {"error", spdlog::level::err},
                {"err", spdlog::level::err},      {"critical", spdlog::level::critical}, {"off", spdlog::level::off}};
  for (const auto& entry : kNames)
    if (equalsIgnoringCase(text, entry.name)) return entry.level;
  return spdlog::level::off;
}

// ORVANE_LOG_LEVEL: unset or empty is trace; digits only and below 7 is that
// level; anything else (signs, blanks, larger numbers) must be a level name.
spdlog::level::level_enum levelFromEnvironment() {
  const char* value = std::getenv("ORVANE_LOG_LEVEL");
  if (value == nullptr || value[0] == '\0') return spdlog::level::trace;
  const std::string text(value);
  unsigned number = 0;
  bool digits = true;
  for (char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number >= spdlog::level::n_levels) {  // stop before it can overflow
      digits = false;
      break;
    }
  }
  if (digits && number <= spdlog::level::off) return static_cast<spdlog::level::level_enum>(number);
  return levelFromName(text);
}

// ORVANE_LOG_ENABLE is read as strtol reads it; a number out of range is
// still not zero.
bool enabledFromEnvironment() {
  const char* value = std::getenv("ORVANE_LOG_ENABLE");
  if (value == nullptr) return false;
  const long number = std::strtol(value, nullptr, 10);
  return number != 0;
}

std::shared_ptr<spdlog::logger> makeOrvaneLogger(const std::string& name, std::shared_ptr<spdlog::sinks::sink> sink) {
  auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
  logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
  logger->set_level(levelFromEnvironment());
  // Every library of the process has its own logger, and all may write to
  // one file: a line goes out whole as soon as it is written, or buffered
  // parts of lines from different libraries would mix.
  logger->flush_on(spdlog::level::trace);
  spdlog::register_logger(logger);
  spdlog::set_default_logger(logger);
  return logger;
}

// The log file, appended to through a descriptor opened and checked here: a
// FIFO would block the open until a reader came, and folders that do not
// exist are not made. Lines are written as the basic file sink writes them.
class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppendFileSink(const std::string& path) : path_(path) {
    std::string error;
    detail::FileDescriptor file = detail::openRegularFileForAppend(path, error);
    if (file) {
      file_ = ::fdopen(file.get(), "a");
      if (file_ != nullptr)
        (void)file.release();
      else
        error = path + ": " + std::strerror(errno);
    }
    // The reason without the path it starts with, in spdlog's own words.
    if (file_ == nullptr)
      throw spdlog::spdlog_ex("Failed opening file " + path + " for writing: " + error.substr(path.size() + 2));
  }
  ~AppendFileSink() override { std::fclose(file_); }
  AppendFileSink(const AppendFileSink&) = delete;
  AppendFileSink& operator=(const AppendFileSink&) = delete;

  void lockForFork() { mutex_.lock(); }
  void unlockAfterFork() { mutex_.unlock(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size())
      spdlog::throw_spdlog_ex("Failed writing to file " + path_, errno);
  }
  void flush_() override {
    if (std::fflush(file_) != 0) spdlog::throw_spdlog_ex("Failed flush to file " + path_, errno);
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// The file sink in use, and the one the fork handlers hold from prepare to
// parent or child. A thread that writes a line while another forks would
// otherwise leave a sink's lock held in the child, whose first line would
// wait for ever. The handlers are registered as the manager is made, before
// those of code that logs while it holds locks of its own, so at a fork they
// take the sinks' locks after that code's locks. Never destroyed, as the
// manager: threads may log and fork while the process exits.
struct FileSinks {
  std::shared_ptr<AppendFileSink> open;
  std::shared_ptr<AppendFileSink> held_for_fork;
};

FileSinks& fileSinks() {
  static FileSinks* const sinks = new FileSinks;
  return *sinks;
}

void lockSinksForFork() {
  FileSinks& sinks = fileSinks();
  sinks.held_for_fork = sinks.open;
  if (sinks.held_for_fork) sinks.held_for_fork->lockForFork();
  spdlog::details::console_mutex::mutex().lock();
}

void unlockSinksAfterFork() {
  spdlog::details::console_mutex::mutex().unlock();
  FileSinks& sinks = fileSinks();
  if (sinks.held_for_fork) sinks.held_for_fork->unlockAfterFork();
  sinks.held_for_fork.reset();
}

}  // namespace

struct LogManager::Impl {
  std::shared_ptr<spdlog::logger> logger;
  bool colored = false;

  void dropLogger(const std::string& logger_name) {
    if (!logger) return;
    logger->flush();
    spdlog::drop(logger_name);
    logger.reset();
    fileSinks().open.reset();
  }
};

LogManager& LogManager::getInstance() {
  // Never destroyed: a library may log from the static destructors of the
  // program and from threads that outlive main. Lines are flushed as they
  // are written, so none is lost at exit.
  static LogManager* const instance = new LogManager("orvane");
  return *instance;
}

LogManager::LogManager(const std::string& logger_name) : impl(std::make_unique<Impl>()), name(logger_name) {
  static const bool watching = pthread_atfork(lockSinksForFork, unlockSinksAfterFork, unlockSinksAfterFork) == 0;
  (void)watching;
  setOpen(enabledFromEnvironment());
}

LogManager::~LogManager() {
  try {
    installDisabledLogger();
  } catch (...) {
    // Nothing may escape at process exit.
  }
}

void LogManager::setOpen(bool enable) {
  if (!enable) {
    installDisabledLogger();
    return;
  }
  if (envSetAndNotEmpty("ORVANE_LOG_FILE"))
    openFile(std::getenv("ORVANE_LOG_FILE"));
  else
    openStdout();
}

void LogManager::openFile(const std::string& path) {
  impl->dropLogger(name);
  impl->colored = false;
  try {
    auto sink = std::make_shared<AppendFileSink>(path);
    impl->logger = makeOrvaneLogger(name, sink);
    fileSinks().open = std::move(sink);
  } catch (const spdlog::spdlog_ex& error) {
    std::fprintf(stderr, "Failed to open log file: %s (%s)\n", path.c_str(), error.what());
    impl->logger.reset();
    installDisabledLogger();
  }
}

void LogManager::setLogFile(const std::string& path) { openFile(path); }

void LogManager::openStdout() {
  impl->dropLogger(name);
  impl->colored = true;
  try {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic);
    impl->logger = makeOrvaneLogger(name, std::move(sink));
  } catch (const spdlog::spdlog_ex& error) {
    std::fprintf(stderr, "Failed to create stdout logger (%s)\n", error.what());
    impl->logger.reset();
    installDisabledLogger();
  }
}

void LogManager::installDisabledLogger() {
  impl->dropLogger(name);
  impl->colored = false;
  auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::null_sink_st>());
  logger->set_level(spdlog::level::off);
  spdlog::register_logger(logger);
  spdlog::set_default_logger(logger);
  impl->logger = std::move(logger);
}

void LogManager::resetLogger() { impl->dropLogger(name); }

bool LogManager::isOpen() const { return impl->logger && impl->logger->level() != spdlog::level::off; }

std::string LogManager::format_module_column(const std::string& module, int width, const char* colour) {
  const size_t columns = static_cast<size_t>(width < 1 ? 10 : width);
  std::string text = module;
  text.resize(columns, ' ');
  if (!getInstance().impl->colored) return text;
  static const bool no_color = envSetAndNotEmpty("NO_COLOR");
  if (no_color) return text;
  return std::string(colour != nullptr && colour[0] != '\0' ? colour : kGrey) + text + kReset;
}

spdlog::logger* LogManager::getLogger() const { return impl->logger.get(); }

}  // namespace orvane
