// The published properties of the data-access components, so that a form or data module
// stream stores and restores them (tables with their definitions, queries with their SQL text
// and parameter values). Registered once, on the first component made.
#pragma once

void RegisterVaruruClasses();
