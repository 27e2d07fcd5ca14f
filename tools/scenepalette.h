#ifndef SCENEPALETTE_H
#define SCENEPALETTE_H

#include <QColor>
#include <QPointF>

// Colours and light for one mood of the lake picture. Positions are
// fractions of the composition box (the part of the picture that shows).
struct ScenePalette
{
    enum class Light { Sun, Moon };

    QColor skyTop;
    QColor skyMiddle;
    QColor skyHorizon;
    QColor cloud;

    Light light = Light::Sun;
    QPointF lightPosition;
    double lightRadius = 0.05; // fraction of the composition width
    QColor lightColor;
    QColor glowColor;
    int starCount = 0; // per 166 x 189 pixels

    QColor farHills;
    QColor treeLine;

    QColor waterTop;
    QColor waterBottom;
    QColor glitter;
    double reflectionStrength = 0.6;

    QColor shore;
    QColor shoreEdge;
    QColor figure;
    QColor rimLight;

    static ScenePalette dusk();
    static ScenePalette redNight();
    static ScenePalette blueNight();
    static ScenePalette yellowDay();
};

#endif // SCENEPALETTE_H
