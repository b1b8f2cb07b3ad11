// Unit RegMng of the work-report program.
#pragma once
