// How the object reports a failing operation's status to the framework's
// error collector.
#pragma once

#include <cstdint>

#include "hostcontracts/bl_errors.h"

// Reported for a status that does not fit the code's detail bits (an
// agent's HRESULT, say): or-ing it in would make a code that means nothing.
inline constexpr std::uint32_t kBLErrorForeignStatus = 0xC013002C;
inline constexpr long kLargestJoinableStatus = 0xFFFF;

// Reports the status once: 0xC0130000 joined with it when it lies in
// 1..0xFFFF, otherwise kBLErrorForeignStatus with the raw value logged.
void ReportFailure(blframework::IBLErrors& errors, long status, const wchar_t* message);
