#!/usr/bin/env python3
"""The folders are floors: a file includes only from its own floor and the floors below it.

The order of the floors is the order in which the top-level CMakeLists.txt enters the folders
(`add_subdirectory`), with Include/ (the public headers and the machine primitives) beneath them
all; a folder that another folder's list enters by its source path (`add_subdirectory(
${PROJECT_SOURCE_DIR}/X ...)`) stands right above the one that enters it. A folder's floor is its
first path component. Every `#include "..."` of a C or C++ file is resolved as the compilers see
it here (next to the file, from the source root, from Include/, or from a library's own folder) and
an include that reaches a higher floor, or a file on no floor, is reported.

    CheckFloors.py SOURCE_DIR     check the tree; exit 1 listing every include that runs back up
    CheckFloors.py --self-test    check that a planted upward include is caught
"""
import os
import re
import sys
import tempfile

SUBDIR = re.compile(r'^\s*add_subdirectory\(\s*([^\s)]+)', re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = ('.c', '.cpp', '.h', '.h.in')
SKIP = {'.git', 'build', 'build-sanitize', 'build-fuzz'}


def floors_of(root):
    order = ['Include']

    def enter(cmakelists, top):
        text = open(cmakelists, encoding='utf-8').read()
        for arg in SUBDIR.findall(text):
            if arg.startswith('${PROJECT_SOURCE_DIR}/'):
                folder = arg[len('${PROJECT_SOURCE_DIR}/'):].split('/')[0]
            elif top:
                folder = arg.split('/')[0]
            else:
                continue
            # Entered depth first: a folder entered from another's list lands right above it.
            # Folders the top level enters more than once (Library/A, Library/B) keep their first place.
            if folder not in order:
                order.append(folder)
                sub = os.path.join(root, folder, 'CMakeLists.txt')
                if os.path.isfile(sub):
                    enter(sub, False)

    enter(os.path.join(root, 'CMakeLists.txt'), True)
    return {folder: index for index, folder in enumerate(order)}


def source_files(root):
    for directory, subdirs, files in os.walk(root):
        subdirs[:] = sorted(d for d in subdirs if d not in SKIP and not d.startswith('build'))
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.relpath(os.path.join(directory, name), root)


def check(root):
    floors = floors_of(root)
    files = list(source_files(root))
    known = set(files)
    by_name = {}
    for path in files:
        by_name.setdefault(os.path.basename(path), []).append(path)

    def floor(path):
        return floors.get(path.split('/')[0])

    def resolve(path, name):
        for candidate in (os.path.normpath(os.path.join(os.path.dirname(path), name)), name,
                          os.path.join('Include', name)):
            if candidate in known:
                return candidate
        # A library's own folder on its users' include path: the file of that name, the one on
        # the including file's floor if there is one.
        matches = [c for c in by_name.get(os.path.basename(name), []) if c.endswith('/' + name)]
        matches.sort(key=lambda c: (c.split('/')[0] != path.split('/')[0], floor(c) or 0))
        return matches[0] if matches else None

    faults = []
    for path in files:
        own = floor(path)
        if own is None:
            if path.endswith('.h.in'):
                continue  # a template of a generated header, kept beside the CMake code that fills it
            faults.append(f'{path}: its folder is on no floor (the top-level CMakeLists.txt does not enter it)')
            continue
        text = open(os.path.join(root, path), encoding='utf-8', errors='replace').read()
        for name in INCLUDE.findall(text):
            target = resolve(path, name)
            if target is None:
                continue  # a generated header or a system one
            theirs = floor(target)
            if theirs is not None and theirs > own:
                faults.append(f'{path}: includes "{name}" ({target}), from the higher floor {target.split("/")[0]}/')
    return floors, faults


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
                out.write(text)
        write('CMakeLists.txt', 'add_subdirectory(Low)\nadd_subdirectory(High)\n')
        write('Low/CMakeLists.txt', '')
        write('High/CMakeLists.txt', '')
        write('Low/A.h', '#pragma once\n')
        write('High/B.h', '#include "Low/A.h"\n')
        _, faults = check(root)
        if faults:
            print('self-test: a downward include was reported:', faults)
            return 1
        write('Low/A.cpp', '#include "B.h"\n')
        _, faults = check(root)
        if len(faults) != 1 or 'Low/A.cpp' not in faults[0] or 'High/' not in faults[0]:
            print('self-test: the upward include Low/A.cpp -> High/B.h was not reported:', faults)
            return 1
    print('self-test: an upward include is caught')
    return 0


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-2].strip(), file=sys.stderr)
        return 2
    floors, faults = check(sys.argv[1])
    print('floors, lowest first:', ' < '.join(sorted(floors, key=floors.get)))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
