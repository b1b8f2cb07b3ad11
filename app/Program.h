// Unit Program of the work-report program.
#pragma once
