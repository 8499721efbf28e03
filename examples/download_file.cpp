// Downloads a firmware file into the first USB boot loader of a chip through
// the programming API, printing the log and the progress.
//   download_file CHIP FILE      e.g. download_file KX561 app.hex

#include <cstdio>

#include "isptool/api/programming.h"

using namespace zyn::isp;

class Printer : public api::JobObserver {
    void lineAdded(const api::Job&, std::size_t, const LogLine& line) override {
        std::printf("%s\n", line.text.c_str());
    }
    void progressChanged(const api::Job&, int percent) override { std::printf("progress %d%%\n", percent); }
    void messageShown(const api::Job&, const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
};

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_file CHIP FILE\n");
        return 2;
    }
    ChipCatalogue catalogue;
    const ChipDesc* chip =
        LoadChipCatalogue(defaultCatalogueFile(), catalogue) ? findChip(catalogue, argv[1]) : nullptr;
    const auto devices = chip != nullptr ? api::listUsbBootLoaders(*chip) : std::vector<api::UsbDevice>{};
    if (devices.empty()) {
        std::fprintf(stderr, "no %s boot loader found\n", argv[1]);
        return 3;
    }
    api::Request request;
    request.chip = chip;
    request.device = devices.front();
    request.images.userFile = argv[2];
    Printer printer;
    api::JobRunner runner;
    const api::JobResult result = runner.start(request, {&printer})->wait();
    std::printf("%s\n", result.success ? "downloaded" : "failed");
    return result.success ? 0 : 1;
}
