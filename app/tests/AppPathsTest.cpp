#include "app/AppPaths.h"

#include <gtest/gtest.h>

TEST(AppPaths, LibraryLinks) { SUCCEED(); }
