#pragma once

#include "platform/Panels.h"

namespace tessora {

// Panels as Qt file dialogs, modal over the active window. A panel with check boxes
// uses Qt's own dialog, which can hold them under the file list.
class QtPanels : public Panels {
public:
    PanelResult runModal(const PanelRequest& request) override;
};

} // namespace tessora
