#pragma once
// The lab's USB boot loaders for a host of the simulated USB bus (zynlinkd).
//
//   registerLabUsbDevices()  registers one model per chip of the catalogue,
//                            named as the chip ("KX561", "KX559", "KX32F103"...);
//   setLabUsbOption(text)    takes one "NAME:KEY=VALUE" setting (zynlinkd's
//                            --lab-option), KEY one of flash-file,
//                            dataflash-file, version, identity, reported-type,
//                            fault, slow, read-protected (0 or 1), with the
//                            meanings of zynsim's options.
//
// One chip per model name: plugging a model again (or twice) reaches the same
// memory, as re-plugging a real chip does.

#include <string>
#include <string_view>

namespace zyn::sim {

// Registers the models; false when the catalogue is missing or a name is taken.
bool registerLabUsbDevices();

// Applies one "NAME:KEY=VALUE" setting; call before the model is first plugged.
bool setLabUsbOption(std::string_view text, std::string& error);

}  // namespace zyn::sim
