#pragma once
// The lot report's chart as a PNG: devices per hour as bars, the yield of
// each hour as a line. The one part of the production code that needs Qt
// (QtGui, drawn offscreen), kept apart so the rest stays without it.

#include <QImage>
#include <string>

#include "isptool/production/lot_report.h"

namespace zyn::isp::production {

// The chart, 960 x 540 (the caller's program has a QGuiApplication).
QImage plotImage(const LotReport& report);
// False with `error` set when the file cannot be written.
bool plotReport(const LotReport& report, const std::string& file, std::string& error);

}  // namespace zyn::isp::production
