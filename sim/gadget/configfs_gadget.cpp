/*
 * Builds a USB gadget in configfs and removes it again. The constructor creates the gadget folder
 * and writes its IDs, speed and product string. It then makes one configuration and one function
 * folder, writes the function's attributes and links the function into the configuration. Every
 * folder and link it creates goes into created_, so that a failed construction or the destructor
 * can remove them newest first. bind and unbind plug the gadget into a controller or pull it out
 * by writing the UDC attribute, and firstFreeUdc picks a controller that no existing gadget names.
 */
#include "sim/gadget/configfs_gadget.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>

namespace zyn::sim::gadget {
namespace fs = std::filesystem;
namespace {

const fs::path kGadgets = "/sys/kernel/config/usb_gadget";

// configfs takes each attribute in one write.
bool writeAttribute(const fs::path& file, const std::string& value, std::string& error) {
    // Mode "w" with glibc's "e" opens the attribute close-on-exec; a failed open leaves errno for
    // the message.
    FILE* f = std::fopen(file.c_str(), "we");
    if (f == nullptr) {
        error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(value.data(), 1, value.size(), f) == value.size();
    // Saved before fclose, which can change errno; with stdio buffering the bytes may only reach
    // the kernel at fclose, so a rejected value can surface there.
    const int writeErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        // When fwrite succeeded the failure came from fclose, so the current errno is the right
        // one.
        error = "cannot write " + file.string() + ": " + std::strerror(ok ? errno : writeErrno);
        return false;
    }
    return true;
}

// Throwing form used by the constructor, whose catch block undoes what was already built.
void mustWrite(const fs::path& file, const std::string& value) {
    std::string error;
    if (!writeAttribute(file, value, error)) {
        throw std::runtime_error(error);
    }
}

// Formats as configfs expects, e.g. 0x1a86 gives "0x1a86" and 5 gives "0x0005"; seven characters
// plus NUL fit in 8.
std::string hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04x", v);
    return text;
}

// Empty for a missing or empty file, which firstFreeUdc reads as an unbound gadget.
std::string readLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

ConfigfsGadget::ConfigfsGadget(std::string name, const GadgetIdentity& identity, std::string function,
                               const std::vector<std::pair<std::string, std::string>>& functionAttributes)
    : root_(kGadgets / name) {
    // create_directory returns false both on error and when the folder already exists, and both
    // throw, so an existing gadget is never adopted or later deleted.
    auto makeFolder = [this](const fs::path& folder) {
        std::error_code ec;
        if (!fs::create_directory(folder, ec)) {
            throw std::runtime_error("cannot create " + folder.string() + ": " +
                                     (ec ? ec.message() : std::string("it exists")));
        }
        created_.push_back(folder);
    };
    try {
        makeFolder(root_);
        mustWrite(root_ / "idVendor", hex4(identity.vendorId));
        mustWrite(root_ / "idProduct", hex4(identity.productId));
        mustWrite(root_ / "bcdDevice", hex4(identity.bcdDevice));
        mustWrite(root_ / "bcdUSB", "0x0200");
        // The lab's devices are full-speed devices with 64-byte packets.
        mustWrite(root_ / "max_speed", "full-speed");
        // create_directory makes no parents, so the strings folder must already be present inside
        // the gadget folder.
        makeFolder(root_ / "strings/0x409");
        mustWrite(root_ / "strings/0x409/product", identity.product);
        config_ = root_ / "configs/c.1";
        makeFolder(config_);
        mustWrite(config_ / "MaxPower", "100");
        function_ = root_ / "functions" / function;
        makeFolder(function_);
        for (const auto& [attribute, value] : functionAttributes) {
            mustWrite(function_ / attribute, value);
        }
        const auto link = config_ / function;
        // Throws filesystem_error on failure, caught below; the link is recorded only once it
        // exists.
        fs::create_directory_symlink(function_, link);
        created_.push_back(link);
    } catch (...) {
        unbind();
        // Reverse order removes the link before the function folder and children before parents;
        // errors are ignored so the original exception is rethrown.
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
            std::error_code ec;
            fs::remove(*it, ec);
        }
        throw;
    }
}

ConfigfsGadget::~ConfigfsGadget() {
    unbind();
    // configfs folders go with rmdir; the strings folder of a configuration
    // and the gadget's own attributes go with their folder.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        // rmdir fails on the symlink, which is then unlinked instead.
        if (::rmdir(it->c_str()) != 0) {
            ::unlink(it->c_str());
        }
    }
}

bool ConfigfsGadget::bind(const std::string& udc, std::string& error) {
    if (!writeAttribute(root_ / "UDC", udc, error)) {
        return false;
    }
    // Recorded only after a successful write, so bound() stays false when binding fails.
    udc_ = udc;
    return true;
}

void ConfigfsGadget::unbind() {
    if (udc_.empty()) {
        return;
    }
    std::string ignored;
    // Writing a newline detaches the gadget; udc_ is cleared even if that write fails.
    writeAttribute(root_ / "UDC", "\n", ignored);
    udc_.clear();
}

std::string firstFreeUdc() {
    std::set<std::string> taken;
    std::error_code ec;
    // Errors land in ec and end the loop, so a missing gadget folder simply means no controller is
    // taken.
    for (const auto& gadget : fs::directory_iterator(kGadgets, ec)) {
        if (auto udc = readLine(gadget.path() / "UDC"); !udc.empty()) {
            taken.insert(udc);
        }
    }
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator("/sys/class/udc", ec)) {
        all.push_back(entry.path().filename().string());
    }
    // Sorted so the choice does not depend on directory order, e.g. dummy_udc.0 comes before
    // dummy_udc.1.
    std::sort(all.begin(), all.end());
    for (const auto& udc : all) {
        if (!taken.contains(udc)) {
            return udc;
        }
    }
    return {};
}

}  // namespace zyn::sim::gadget
