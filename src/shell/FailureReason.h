#pragma once
// A short reason, in the user's language, for a failure code of the sharing
// provider or the wireless library; empty when the code tells nothing.
#include <QString>
#include <cstdint>

#include "platform/NetSharing.h"

QString SharingFailureReason(kestrune::platform::HRESULT code);
QString WifiFailureReason(std::uint32_t code);
