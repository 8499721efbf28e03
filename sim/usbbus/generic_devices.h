#pragma once
// The generic simulated USB devices used by the driver's tests and benches.
// All carry vendor ID 0x1209 (test product IDs 0x0001..0x0007):
//   echo       bulk OUT 0x02 is echoed on bulk IN 0x82, OUT 0x03 on IN 0x83,
//              aux OUT 0x01 comes back as 8-byte interrupt packets on 0x81
//   ack        every bulk OUT transfer is answered by 2 bytes 00 00 on 0x82
//   sink       accepts all OUT data; vendor request C0/53 answers the byte
//              count and an FNV-1a hash of what arrived on 0x02 (u32 each)
//   silent     endpoints present, never answers IN or OUT
//   small-ep82 endpoint 0x82 has a maximum packet size of 8
//   big-config a configuration descriptor of 256 bytes
//   status     vendor request C0/52 answers 5A FF 00 ..; vendor OUT 40/50
//              stores up to 64 bytes that vendor IN C0/50 gives back

namespace zyn::sim {

// Registers the models above; safe to call more than once.
void registerGenericSimDevices();

}  // namespace zyn::sim
