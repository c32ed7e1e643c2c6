/*
 * Reads a category's colour text into a QColor, falling back to a fixed blue, and measures how far
 * two colours stand apart by relative luminance, so that a dot that would vanish on its background
 * can be outlined.
 */
#include "scoring/HexColor.h"

#include <algorithm>
#include <cmath>

static QString stripHashes(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('#'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('#'))
        --end;
    return text.mid(begin, end - begin);
}

static bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

QColor hexColor(const QString &text)
{
    const QString six = stripHashes(text);
    // Hashes are stripped first, so "##ff8800#" is read; any other length gives the blue.
    if (six.size() != 6)
        return systemBlue();
    // The number may carry a leading "+", as an unsigned number parse allows.
    const QString digits = six.startsWith(QLatin1Char('+')) ? six.mid(1) : six;
    // With a "+" only five digits remain: "+fffff" reads as 0x0fffff, giving (15, 255, 255).
    if (!std::all_of(digits.begin(), digits.end(), isHexDigit))
        return systemBlue();
    const uint v = digits.toUInt(nullptr, 16);
    return QColor(int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255));
}

QColor systemBlue()
{
    return QColor(0, 122, 255);
}

static double relativeLuminance(const QColor &colour)
{
    // Each channel is linearised, with the 0.03928 threshold, before the weighting.
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The 0.05 added to each keeps the ratio finite for black: white against black is 1.05 / 0.05
    // = 21, a colour against itself 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool dotNeedsOutline(const QColor &dot, const QColor &background)
{
    return contrastRatio(dot, background) < 2.0;
}
