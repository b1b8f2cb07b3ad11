#include "app/HStreamUtils.h"
