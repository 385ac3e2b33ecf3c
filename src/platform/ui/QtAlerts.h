#pragma once

#include "platform/Alerts.h"

namespace tessora {

// Alerts as Qt message boxes, modal over the active window.
class QtAlerts : public Alerts {
public:
    int runModal(const AlertRequest& request) override;
};

} // namespace tessora
