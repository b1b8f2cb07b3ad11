// Unit AppPaths of the work-report program.
#pragma once
