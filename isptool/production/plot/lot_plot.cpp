/*
 * Draws a lot report as a 960 by 540 PNG chart: a title with the device count and yield, blue bars
 * of each hour's devices scaled to the busiest hour on the left axis, and a green line of each
 * hour's yield from 0 to 100% on the right. plotImage paints everything onto a QImage through one
 * QPainter. plotReport first makes sure a QGuiApplication exists, since the painter's text needs
 * one, then saves the image.
 */
#include "isptool/production/plot/lot_plot.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "isptool/core/lot_log.h"

namespace zyn::isp::production {
namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 540;
// With these margins the plot box is 820 wide and 410 high, which leaves room for the axis labels
// at the sides and for the hour labels and legend below.
constexpr int kLeft = 70, kRight = 70, kTop = 50, kBottom = 80;

// QPainter's text needs a QGuiApplication; a command line has none, so one
// is made on the offscreen platform for the drawing.
std::unique_ptr<QGuiApplication> guiForDrawing() {
    // An application that already exists, such as a GUI caller's, is used as it is, and the null
    // return leaves the caller owning nothing.
    if (QGuiApplication::instance() != nullptr) {
        return nullptr;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // These are static because QGuiApplication keeps references to argc and argv for its whole
    // life.
    static int argc = 1;
    static char name[] = "zynisp";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

}  // namespace

QImage plotImage(const LotReport& report) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect plot(kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);

    p.setPen(Qt::black);
    QFont font = p.font();
    font.setPointSize(11);
    p.setFont(font);
    // The yield is rounded to tenths of a percent in integers: 0.9876 gives 987.6 + 0.5, cut to
    // 988, which is shown as 98.8%.
    p.drawText(
        QRect(0, 8, kWidth, 30), Qt::AlignCenter,
        QString::fromStdString("Lot: " + std::to_string(report.devices) + " devices, yield " +
                               std::to_string(static_cast<int>(report.yield * 1000.0 + 0.5) / 10) + "." +
                               std::to_string(static_cast<int>(report.yield * 1000.0 + 0.5) % 10) + "%"));
    p.drawRect(plot);

    // Starting at 1 keeps the divisor of the bar heights above zero when there are no hours or
    // only empty ones.
    std::uint32_t most = 1;
    for (const HourRow& h : report.hours) {
        most = std::max(most, h.devices);
    }
    // Left axis: devices per hour; right axis: yield.
    font.setPointSize(9);
    p.setFont(font);
    // Five grid lines sit at quarters of the height. The left label is that fraction of the
    // busiest hour, with one decimal when the busiest hour is below 4, so most = 2 labels its
    // first tick 0.5.
    for (int tick = 0; tick <= 4; ++tick) {
        const int y = plot.bottom() - plot.height() * tick / 4;
        p.setPen(QColor(220, 220, 220));
        p.drawLine(plot.left(), y, plot.right(), y);
        p.setPen(Qt::black);
        p.drawText(QRect(0, y - 10, kLeft - 6, 20), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(most * static_cast<std::uint32_t>(tick) / 4.0, 'f', most < 4 ? 1 : 0));
        p.drawText(QRect(plot.right() + 6, y - 10, kRight - 6, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(tick * 25) + "%");
    }
    p.save();
    p.translate(14, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-100, -10, 200, 20), Qt::AlignCenter, "devices per hour");
    p.restore();
    p.save();
    p.translate(kWidth - 14, plot.center().y());
    p.rotate(90);
    p.drawText(QRect(-100, -10, 200, 20), Qt::AlignCenter, "yield");
    p.restore();

    const int count = static_cast<int>(report.hours.size());
    if (count > 0) {
        // Each hour gets an equal share of the width, and its bar is the middle 70% of that share:
        // ten hours give 82-pixel slots and 57.4-pixel bars.
        const double slot = static_cast<double>(plot.width()) / count;
        QPainterPath yield;
        for (int i = 0; i < count; ++i) {
            const HourRow& h = report.hours[static_cast<std::size_t>(i)];
            const double x = plot.left() + slot * i;
            const double barHeight = static_cast<double>(plot.height()) * h.devices / most;
            p.fillRect(QRectF(x + slot * 0.15, plot.bottom() - barHeight, slot * 0.7, barHeight),
                       QColor(120, 160, 220));
            const QPointF point(
                x + slot / 2, plot.bottom() - plot.height() * (static_cast<double>(h.succeeded) / h.devices));
            i == 0 ? yield.moveTo(point) : yield.lineTo(point);
            p.setPen(Qt::black);
            // Up to 24 hours are all labelled. Beyond that only every (count / 12 + 1)th hour is,
            // so 48 hours are labelled every fifth.
            if (count <= 24 || i % (count / 12 + 1) == 0) {
                p.drawText(QRectF(x, plot.bottom() + 4, slot, 18), Qt::AlignCenter,
                           QString::fromStdString(lotTimeText(h.hour).substr(11, 5)));
            }
        }
        p.setPen(QPen(QColor(30, 140, 60), 2.5));
        p.drawPath(yield);
        for (int i = 0; i < count; ++i) {
            p.setBrush(QColor(30, 140, 60));
            p.drawEllipse(yield.elementAt(i), 3.5, 3.5);
        }
        p.setPen(Qt::black);
        p.drawText(QRect(0, kHeight - 50, kWidth, 20), Qt::AlignCenter,
                   QString::fromStdString("hour (UTC) from " +
                                          lotTimeText(report.hours.front().hour).substr(0, 10)));
    }
    p.setPen(Qt::black);
    p.fillRect(QRect(kLeft, kHeight - 26, 14, 10), QColor(120, 160, 220));
    p.drawText(QRect(kLeft + 20, kHeight - 30, 160, 18), Qt::AlignLeft | Qt::AlignVCenter,
               "devices per hour");
    p.setPen(QPen(QColor(30, 140, 60), 2.5));
    p.drawLine(kLeft + 200, kHeight - 21, kLeft + 214, kHeight - 21);
    p.setPen(Qt::black);
    p.drawText(QRect(kLeft + 220, kHeight - 30, 160, 18), Qt::AlignLeft | Qt::AlignVCenter, "yield per hour");
    p.end();
    return image;
}

bool plotReport(const LotReport& report, const std::string& file, std::string& error) {
    // The application is held until the return, so one made here outlives both the drawing and the
    // save.
    const auto app = guiForDrawing();
    if (!plotImage(report).save(QString::fromStdString(file), "PNG")) {
        error = "cannot write the chart " + file;
        return false;
    }
    return true;
}

}  // namespace zyn::isp::production
