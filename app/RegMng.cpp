#include "app/RegMng.h"
