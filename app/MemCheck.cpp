#include "app/MemCheck.h"
