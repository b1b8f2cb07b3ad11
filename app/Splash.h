// Unit Splash of the work-report program.
#pragma once
