#pragma once
// Course files: plain names inside a course folder, written whole, appended in Base64 slices, read back.
// The slices are decoded by decode_standard_base64.
#include "base64.h"
