#include "isptool/panels/panel_fields.h"

#include "isptool/core/chip_catalogue.h"

namespace zyn::isp {

bool isLibraryOnlySeries(std::int32_t series) {
    return series != kSeriesKX56x && series != kSeriesKX55x;
}

IapBoxes iapBoxes(SeriesPanels& panels, std::int32_t series) {
    switch (series) {
        case kSeriesKX55x:
            return {&panels.kx55x.iapEnabled, &panels.kx55x.iapAddress};
        case kSeriesKX54x:
            return {&panels.kx54x.iapEnabled, &panels.kx54x.iapAddress};
        case kSeriesKX57x:
            return {&panels.kx57x.iapEnabled, &panels.kx57x.iapAddress};
        default:
            return {};
    }
}

const bool* clearDataFlashBox(const SeriesPanels& panels, std::int32_t series) {
    switch (series) {
        case kSeriesKX56x:
            return &panels.kx56x.clearDataFlash;
        case kSeriesKX55x:
            return &panels.kx55x.clearDataFlash;
        case kSeriesKX54x:
            return &panels.kx54x.clearDataFlash;
        case kSeriesKX57x:
            return &panels.kx57x.clearDataFlash;
        default:
            return nullptr;
    }
}

int* chipModelBox(SeriesPanels& panels, std::int32_t series) {
    switch (series) {
        case kSeriesKX56x:
            return &panels.kx56x.chipModel;
        case kSeriesKX55x:
            return &panels.kx55x.chipModel;
        case kSeriesKX54x:
            return &panels.kx54x.chipModel;
        case kSeriesKX57x:
            return &panels.kx57x.chipModel;
        case kSeriesKX32F:
            return &panels.kx32f.chipModel;
        case kSeriesKX32V:
            return &panels.kx32v.chipModel;
        default:
            return nullptr;
    }
}

int* downloadTypeBox(SeriesPanels& panels, std::int32_t series) {
    switch (series) {
        case kSeriesKX56x:
            return &panels.kx56x.downloadType;
        case kSeriesKX55x:
            return &panels.kx55x.downloadType;
        case kSeriesKX54x:
            return &panels.kx54x.downloadType;
        case kSeriesKX57x:
            return &panels.kx57x.downloadType;
        case kSeriesKX32F:
            return &panels.kx32f.downloadType;
        case kSeriesKX32V:
            return &panels.kx32v.downloadType;
        default:
            return nullptr;
    }
}

}  // namespace zyn::isp
