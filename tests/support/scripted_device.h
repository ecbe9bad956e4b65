#pragma once
// A runtime over the scripted fake plugin, made directly (no System), with
// its first device and the plugin calls made since the last mark.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer_impl.h"
#include "command_impl.h"
#include "device_impl.h"
#include "event_impl.h"
#include "kernel_impl.h"
#include "library_impl.h"
#include "orvane/device.h"
#include "orvane/runtime.h"
#include "schedule_impl.h"
#include "scripted_control.h"
#include "stream_impl.h"
#include "test_support.h"

namespace orvane_test {

class ScriptedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin.reset();
    plugin.setInt(RF_orvGetRuntimeProperty, RP_Size, 1);
    plugin.setString(RF_orvGetRuntimeProperty, RP_Name, "scripted");
    plugin.setString(RF_orvGetDeviceProperty, RP_Vendor, "acme");
    plugin.setString(RF_orvGetDeviceProperty, RP_Type, "gpu");
    plugin.setString(RF_orvGetDeviceProperty, RP_Architecture, "x1");
  }

  // Binds the plugin afresh and returns device 0; later calls are counted
  // from here.
  orvane::Device makeDevice() {
    runtime = orvane::Runtime(orvane::detail::Impl(nullptr, 0, 0), ORVANE_TEST_SCRIPTED_PLUGIN);
    mark();
    return runtime.getDevice(0);
  }

  void mark() { mark_ = plugin.calls().size(); }
  std::vector<std::string> newCalls() {
    const std::vector<std::string> all = plugin.calls();
    std::vector<std::string> recent(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end());
    mark();
    return recent;
  }

  ScriptedPlugin plugin{ORVANE_TEST_SCRIPTED_PLUGIN};
  orvane::Runtime runtime;

 private:
  size_t mark_ = 0;
};

inline std::string pointerText(const void* pointer) { return ScriptedPlugin::pointerText(pointer); }

}  // namespace orvane_test
