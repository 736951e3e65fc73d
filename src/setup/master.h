#pragma once

void master_settings(char axis);
