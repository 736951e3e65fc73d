#pragma once

void display_pass();
