#pragma once
// One series' option panel under its tab: every control of the panel
// (isptool/panels/panel_controls.h) laid out in its groups, bound to the
// panel's values in the application model. What a control shows (caption,
// list, shown, enabled) comes from the model's presentation; what the user
// changes goes back as a model call, which then decides what follows.

#include <QWidget>

class QLabel;
#include <map>
#include <vector>

#include "isptool/app/isp_app.h"

namespace zyn::isp::shell {

class SeriesPanel : public QWidget {
    Q_OBJECT
  public:
    SeriesPanel(IspApp& app, std::int32_t series, QWidget* parent = nullptr);

    std::int32_t series() const { return series_; }
    // Shows the model's values, captions and states in its language.
    void refresh();

  private:
    QWidget* createControl(int id);
    QWidget* buildGroup(int groupId, const std::vector<std::vector<int>>& rows);
    void connectControl(int id, QWidget* widget);
    void listActivated(int id, int index);
    void buttonClicked(int id);
    void textEdited(int id, const QString& text);

    IspApp& app_;
    const std::int32_t series_;
    std::map<int, QWidget*> controls_;
    std::map<int, int> captionOf_;        // control -> the label (or box) that names it
    std::map<int, QLabel*> ownCaptions_;  // edits whose caption is a label of their own
    std::map<int, std::vector<std::string>> shownItems_;
};

}  // namespace zyn::isp::shell
