#include "app/AppPaths.h"
