// Unit URLLabel of the work-report program.
#pragma once
