#ifndef ICONFILE_H
#define ICONFILE_H

#include <QIcon>
#include <QString>

// An icon made of every image that an icon file holds, one for each of its
// sizes, so that the toolkit takes the best-fitting size for each place; the
// images that cannot be read are left out.
QIcon ReadIconFile(const QString &fileName);

#endif
