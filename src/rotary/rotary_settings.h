// The rotary settings screen of an axis.
#pragma once

void rotary_settings(char axis);
