/*
 * Gives TavrelBorvikRv3's editor hooks empty bodies; HandlePageCommand ignores its arguments and
 * returns true for every command.
 */
#include "plugin/TavrelBorvikRv3.h"

// Editor-side hooks; the page bridge fills these in.

void TavrelBorvikRv3::HandleIdle() {}
void TavrelBorvikRv3::HandleEditorOpen() {}
bool TavrelBorvikRv3::HandlePageCommand(int, int, int, const void*) { return true; }
void TavrelBorvikRv3::HandlePageLoaded() {}
void TavrelBorvikRv3::DispatchPageMessage(const char*, std::size_t) {}
void TavrelBorvikRv3::PostParamValueToPage(int, double, bool) {}
void TavrelBorvikRv3::LoadEditorPage() {}
