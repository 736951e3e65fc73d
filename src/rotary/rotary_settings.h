#pragma once

void rotary_settings(char axis);
