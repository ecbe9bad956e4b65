#pragma once

#include "orvane/log.h"

// Every line of the CPU plugin goes out under one module column, 20 wide, blue.
#define CPU_LOG(level, message, ...) ORV_LOG(level, "orv-api:cpu_rt", 20, "\033[34m", message, ##__VA_ARGS__)
#define CPU_INFO(message, ...) CPU_LOG(::spdlog::level::info, message, ##__VA_ARGS__)
#define CPU_WARN(message, ...) CPU_LOG(::spdlog::level::warn, message, ##__VA_ARGS__)
#define CPU_ERROR(message, ...) CPU_LOG(::spdlog::level::err, message, ##__VA_ARGS__)
