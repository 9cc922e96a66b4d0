// Text comparisons of the services (topic tests) and the settings models.
#pragma once

// Whole texts when n is negative (callers pass -1), else the first n characters; false when either
// text is null.
bool StrEqual(const char* a, const char* b, int n);

// Equal without regard to letter case; false when either text is null.
bool StrEqualNoCase(const char* a, const char* b);

// The text reads as an integer (ParseInt) that equals value.
bool TextEqualsInt(const char* text, int value);
