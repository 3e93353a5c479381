// The one operating-system seam of core: conversion between seconds since the epoch and the
// local calendar. The implementation is chosen per platform by the build.
#pragma once

#include <cstdint>
#include <ctime>

namespace tavrel::core::os {

std::tm localCalendar(std::int64_t secondsSinceEpoch);
std::int64_t fromLocalCalendar(std::tm tm);

}  // namespace tavrel::core::os
