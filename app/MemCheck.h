// Unit MemCheck of the work-report program.
#pragma once
