// Unit Module of the work-report program.
#pragma once
