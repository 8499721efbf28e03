#pragma once
// A USB gadget made through configfs (/sys/kernel/config/usb_gadget): the
// device's IDs, one configuration holding one function, and the binding to
// a device controller (UDC). Binding is plugging the cable in, unbinding is
// pulling it. Needs root and the libcomposite module; Linux only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zyn::sim::gadget {

struct GadgetIdentity {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t bcdDevice;
    std::string product;  // string descriptor shown by the host
};

class ConfigfsGadget {
  public:
    // Creates gadget `name` with function `function` ("ffs.NAME", "hid.NAME")
    // and its attributes (written in order before the function is linked).
    // Throws std::runtime_error naming the file that could not be written.
    ConfigfsGadget(std::string name, const GadgetIdentity& identity, std::string function,
                   const std::vector<std::pair<std::string, std::string>>& functionAttributes);
    // Unbinds and removes everything it created.
    ~ConfigfsGadget();
    ConfigfsGadget(const ConfigfsGadget&) = delete;
    ConfigfsGadget& operator=(const ConfigfsGadget&) = delete;

    const std::filesystem::path& functionFolder() const { return function_; }

    // Plugs into `udc` (a name from /sys/class/udc); false with a message.
    bool bind(const std::string& udc, std::string& error);
    // Pulls the cable; nothing happens when not bound.
    void unbind();
    bool bound() const { return !udc_.empty(); }
    const std::string& udc() const { return udc_; }

  private:
    std::filesystem::path root_;
    std::filesystem::path function_;
    std::filesystem::path config_;
    std::vector<std::filesystem::path> created_;  // folders and links, removed in reverse order
    std::string udc_;
};

// The first device controller in /sys/class/udc that no gadget uses, or empty.
std::string firstFreeUdc();

}  // namespace zyn::sim::gadget
