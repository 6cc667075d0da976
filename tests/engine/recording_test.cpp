#include "engine_harness.h"

#include <gtest/gtest.h>

TEST(EngineRecording, Placeholder) {}
