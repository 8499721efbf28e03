#pragma once
// What each series panel holds, as plain values: one field per control that
// carries a user choice (control number in the comment). The Qt panels and
// the command line fill these; the option words, the ISP option record and
// the UI configuration files are computed from them.

#include <cstdint>
#include <string>

namespace zyn::isp {

struct KX56xPanel {
    int chipModel = 0;                 // 1052 chip model (combo index)
    int downloadType = 0;              // 1053 download type (combo index)
    int adapter = 0;                   // 1032 local adapter (combo index)
    std::uint32_t adapterAddress = 0;  // 1032 item data: adapter IPv4, network byte order
    bool setDeviceIp = false;          // 1027 set the device's IP address
    bool deviceIpEnabled = false;      // 1034 enabled
    std::uint32_t deviceIp = 0;        // 1034 address value, first octet in the high byte
    bool protection = true;            // 1022 code and data protection
    bool verifyConfigBits = false;     // 1025 check cfg bit when verify
    bool runAfterDownload = false;     // 1035 run target program after download
    bool clearDataFlash = false;       // 1098 clear DataFlash
    bool ramBuffer = false;            // 1023 RAM buffer for code of 64K and above
    bool iceSimulation = false;        // 1024 allow ICE simulation
    bool resetPin = false;             // 1099 RST as manual reset input
    bool debugInterface = false;       // 1211 enable debug
    bool outsideReset = false;         // 1212 enable outside reset
    bool lockupReset = false;          // 1210 enable LOCKUP reset
    int ramxSplit = 2;                 // 1040 RAMX / ROM split (combo index)
    std::uint32_t batchInterval = 0;   // 1066 serial batch interval, seconds
};

struct KX55xPanel {
    int chipModel = 0;                // 1041 chip model (combo index)
    int downloadType = 0;             // 1043 download type (combo index)
    bool protection = true;           // 1054 code and data protection
    bool resetPin = false;            // 1026 manual reset input pin
    bool crystalDrive = false;        // 1024 crystal enhanced drive
    bool p0PullUp = false;            // 1028 P0 pull-ups during reset
    bool longResetDelay = false;      // 1023 long delay after power-on reset
    int lvrThreshold = 0;             // 1160 LVR threshold (combo index)
    bool runAfterDownload = false;    // 1060 run target program after download
    bool clearDataFlash = false;      // 1063 clear DataFlash
    bool iapEnabled = false;          // 1057 run IAP
    std::string iapAddress;           // 1058 IAP start address, hexadecimal text
    bool runIapAfterPowerOn = false;  // 1059 run IAP after power on
    std::uint32_t batchInterval = 0;  // 1065 serial batch interval, seconds
    bool serialNoKey = false;         // 1061 no-key serial download
    bool bootPinRight = false;        // 1095 checked (1096 otherwise)
};

struct KX54xPanel {
    int chipModel = 0;              // 1104 chip model (combo index)
    int downloadType = 0;           // 1105 download type: 0 USB, 1 serial
    bool protection = true;         // 1116 code and data protection
    bool resetPin = true;           // 1119 manual reset input pin
    bool longResetDelay = false;    // 1113 long delay after power-on reset
    bool runAfterDownload = false;  // 1112 run target program after download
    bool clearDataFlash = false;    // 1111 clear DataFlash
    bool serialNoKey = true;        // 1108 no-key serial download
    bool iapEnabled = false;        // 1109 run IAP
    std::string iapAddress;         // 1110 IAP start address, hexadecimal text
    int lvrThreshold = 0;           // 1042 LVR threshold (combo index)
    bool bootPinRight = true;       // 1106 checked (1107 otherwise)
};

struct KX57xPanel {
    int chipModel = 0;             // 1124 chip model (combo index)
    int downloadType = 0;          // 1126 download type: 0 USB, 1 serial
    bool protection = true;        // 1131 code and data protection
    bool resetPin = true;          // 1127 RST as manual reset input
    bool twoWireDebug = false;     // 1128 two-wire simulation interface
    bool longResetDelay = false;   // 1129 extra delay during power-on reset
    bool bootLoader = true;        // 1130 system boot loader
    bool runAfterDownload = true;  // 1139 run target program after download
    bool clearDataFlash = false;   // 1140 clear DataFlash
    bool serialNoKey = true;       // 1133 no-key serial download
    bool iapEnabled = false;       // 1132 run IAP
    std::string iapAddress;        // 1134 IAP start address, hexadecimal text
    bool runIapAtPowerOn = false;  // 1141 run the IAP program at power-on
    bool verifyFlash = true;       // 1157 verify download (1158 verify DataFlash otherwise)
    int baudRate = 0;              // 1040 download baud: 0 115200, 1 1M, 2 2M
    bool bootPinRight = true;      // 1136 checked (1135 otherwise)
};

// KX32F and KX32V panels; the KX32V has no USB device options (1148, 1149).
struct KX32Panel {
    int chipModel = 0;                              // 1142 / 1161 chip model (combo index)
    int downloadType = 0;                           // 1143 / 1162 download type: 0 USB, 1 serial
    bool longPowerOnReset = false;                  // 1147 / 1168
    bool usbdPullUp = false;                        // 1148 / -
    bool usbdLowSpeed = false;                      // 1149 / -
    bool noStandbyReset = true;                     // 1150 / 1170
    bool noStopReset = true;                        // 1151 / 1166
    bool softwareWatchdog = true;                   // 1152 / 1171
    bool readProtect = true;                        // 1153 / 1153
    bool bit0Enabled = true;                        // 1203 / 1300 "bit0" box enabled
    std::string data0;                              // 1061 / 1172 DATA0 text
    std::string data1;                              // 1062 / 1173 DATA1 text
    std::string wrp[4] = {"FF", "FF", "FF", "FF"};  // 1063-1066 / 1182-1185 WRP0-WRP3 texts
    std::uint32_t writeProtectBits = 0xFFFFFFFF;    // 1203+N / 1300+N: box N is bit N
};

// The six panels of the main view, by series.
struct SeriesPanels {
    KX56xPanel kx56x;
    KX55xPanel kx55x;
    KX54xPanel kx54x;
    KX57xPanel kx57x;
    KX32Panel kx32f;
    KX32Panel kx32v;
};

}  // namespace zyn::isp
