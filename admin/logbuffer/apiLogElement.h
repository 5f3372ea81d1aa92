#pragma once
// The admin interface's log buffer output, which feeds the interface's log view.

// Adds the log buffer output to gLogger's logger unless that logger holds one already, so a
// logger whose file output is replaced keeps exactly one. Call only while the logger thread is
// stopped. For now there is no log view, and nothing is added.
void createApiLogElement();
