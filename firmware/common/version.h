// The firmware's version, sent in the banner.
#pragma once

namespace fw {
constexpr char version[] = "1.0.0";
}
