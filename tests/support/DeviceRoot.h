// A temporary DEVICE_ROOT for one test, optionally holding the graphics device's node
// ($DEVICE_ROOT/dev/graphics/driver). The previous DEVICE_ROOT comes back on destruction.
// Create it while no other thread reads device paths.
#pragma once

#include <string>

namespace qjtest {

class DeviceRoot {
 public:
  explicit DeviceRoot(bool withGraphicsNode = true);
  ~DeviceRoot();
  DeviceRoot(const DeviceRoot&) = delete;
  DeviceRoot& operator=(const DeviceRoot&) = delete;

  const std::string& path() const { return root_; }
  // Host path of the graphics device node.
  std::string graphicsNode() const { return root_ + "/dev/graphics/driver"; }
  void makeGraphicsNode() const;
  void removeGraphicsNode() const;

 private:
  std::string root_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace qjtest
