#pragma once

void mode_settings(char axis);
