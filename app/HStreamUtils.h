// Unit HStreamUtils of the work-report program.
#pragma once
