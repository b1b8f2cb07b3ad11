#include "app/Splash.h"
