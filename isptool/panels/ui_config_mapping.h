#pragma once
// Between the series panels and the per-series sections of a UI
// configuration: save reads the controls, load sets them. Some keys are
// written only (the KX54x and KX57x words, the KX54x interval) and some
// controls are never kept (LVR lists, KX32F/KX32V option bytes ...): load
// leaves those as they are.

#include "isptool/core/ui_config.h"
#include "isptool/panels/option_words.h"
#include "isptool/panels/panel_state.h"

namespace zyn::isp {

// Writes the per-series keys of all six panels; the Public section and the
// device-list selections are the view's.
void panelsToUiConfig(const SeriesPanels& panels, UiConfigRecord& record);

// Sets the panels from a loaded configuration. kx56xDownloadTypes is the
// number of entries the KX56x download-type list holds for the chip.
void uiConfigToPanels(const UiConfigRecord& record, SeriesPanels& panels, int kx56xDownloadTypes = 3);

// The own workers' fields after loading a configuration: the view's words
// from the file, then collected from the loaded panels for this chip, as the
// Download command does before a session.
OwnWorkerOptions loadedWorkerOptions(const UiConfigRecord& record, std::int32_t series, std::uint8_t chipid);

}  // namespace zyn::isp
