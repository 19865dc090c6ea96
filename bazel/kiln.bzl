"""kiln_cc_toolchain: a Bazel C/C++ tool-chain whose archiver is kiln-ar.

Load it from the Kiln tree added as a repository (here named kiln) and call
it in any package of the workspace:

    load("@kiln//:kiln.bzl", "kiln_cc_toolchain")

    kiln_cc_toolchain(
        name = "lto",
        compiler_files = "@kiln_clang//:files",
        compile_flags = ["-O2", "-flto"],
        link_flags = ["-fuse-ld=gold", "-flto", "-lstdc++"],
        include_directories = ["/usr/include", ...],
    )

where @kiln_clang comes from kiln_compiler() in WORKSPACE:

    load("@kiln//:kiln.bzl", "kiln_compiler")
    kiln_compiler(name = "kiln_clang", compiler = "/usr/bin/clang")

then register it (register_toolchains("//<package>:lto") in WORKSPACE) and
build with --incompatible_enable_cc_toolchain_resolution (the default from
Bazel 7 on). docs/bazel.md has the whole set-up.

The archive action runs the tree's bin/kiln-ar, named by its path from the
execution root, with the tree's ar_files as its inputs; the compiler and
the other tools are the user's, by absolute path. The compiler's files (the
driver, the shared libraries it loads, its --version text) are inputs of
every compile and link, so that an action cache shared by machines with
different compilers never hands one machine the other's objects.
"""

load(
    "@bazel_tools//tools/cpp:cc_toolchain_config_lib.bzl",
    "action_config",
    "feature",
    "flag_group",
    "flag_set",
    "tool",
    "tool_path",
)

_C_COMPILE = ["c-compile"]
_CXX_COMPILE = [
    "c++-compile",
    "c++-header-parsing",
    "c++-module-compile",
    "linkstamp-compile",
]
_ASSEMBLE = ["assemble", "preprocess-assemble"]
_LINK = [
    "c++-link-executable",
    "c++-link-dynamic-library",
    "c++-link-nodeps-dynamic-library",
]
_ARCHIVE = "c++-link-static-library"

# Tools Bazel may run besides the compiler; "tools" replaces any of them.
_DEFAULT_TOOLS = {
    "ld": "/usr/bin/ld",
    "nm": "/usr/bin/nm",
    "objcopy": "/usr/bin/objcopy",
    "objdump": "/usr/bin/objdump",
    "strip": "/usr/bin/strip",
    "gcov": "/usr/bin/gcov",
}

# This file's label in the repository it lies in, whatever the user named it.
_KILN_BZL = Label("//:kiln.bzl")

KilnCompilerInfo = provider(
    doc = "The compiler a kiln_compiler() repository describes.",
    fields = {"path": "absolute path the tool-chain runs the compiler by"},
)

def _kiln_compiler_files_impl(ctx):
    return [
        DefaultInfo(files = depset(ctx.files.srcs)),
        KilnCompilerInfo(path = ctx.attr.compiler),
    ]

# The target of a kiln_compiler() repository: its files and the compiler's
# path, which kiln_cc_toolchain() takes from it.
kiln_compiler_files = rule(
    implementation = _kiln_compiler_files_impl,
    attrs = {
        "compiler": attr.string(mandatory = True),
        "srcs": attr.label_list(allow_files = True),
    },
    provides = [KilnCompilerInfo],
)

def _normalize(path):
    """path without "." and ".." parts (lexically: links are not read)."""
    parts = []
    for part in path.split("/"):
        if part == "..":
            if parts:
                parts.pop()
        elif part and part != ".":
            parts.append(part)
    return "/" + "/".join(parts)

def _link_name(rctx, path):
    """path normalized, or resolved where "..", after a link to a directory,
    leads elsewhere than the lexical form."""
    lexical = _normalize(path)
    if str(rctx.path(lexical).realpath) != str(rctx.path(path).realpath):
        return str(rctx.path(path).realpath)
    return lexical

def _ldd_paths(rctx, path):
    """The absolute paths of the shared libraries ldd lists for path.

    A script or a static program has none; ldd fails on them, which is no
    error here.
    """
    result = rctx.execute(["ldd", path])
    if result.return_code != 0:
        return []
    found = []
    for line in result.stdout.splitlines():
        for word in line.strip().split(" "):
            if word.startswith("/"):
                found.append(_link_name(rctx, word))
    return found

def _kiln_compiler_impl(rctx):
    compiler = rctx.attr.compiler
    named = [compiler] + rctx.attr.extra_files
    for path in named:
        if not path.startswith("/"):
            fail("kiln_compiler: '%s' is not an absolute path" % path)
        if not rctx.path(path).exists:
            fail("kiln_compiler: '%s' does not exist" % path)
    version = rctx.execute([compiler, "--version"])
    if version.return_code != 0:
        fail("kiln_compiler: '%s --version' failed: %s" % (compiler, version.stderr))

    # Each file is linked under root/<its absolute path>, by the path as
    # named (not resolved), so that Bazel digests whatever the name holds at
    # build time and a compiler replaced in place changes the key. The
    # repository's paths are the same on every machine whose files lie at
    # the same places, which the compile commands need anyway.
    paths = []
    for path in named:
        for p in [_link_name(rctx, path)] + _ldd_paths(rctx, path):
            if p not in paths:
                paths.append(p)
    srcs = []
    for p in paths:
        rctx.symlink(p, "root" + p)
        srcs.append("root" + p)

    # The version text joins the files: it names the release even where
    # the driver's bytes would not.
    rctx.file("version.txt", version.stdout)
    srcs.append("version.txt")
    rctx.file("BUILD.bazel", """load("{bzl}", "kiln_compiler_files")

kiln_compiler_files(
    name = "files",
    compiler = {compiler},
    srcs = {srcs},
    visibility = ["//visibility:public"],
)
""".format(bzl = str(_KILN_BZL), compiler = repr(compiler), srcs = repr(srcs)))
    rctx.file("WORKSPACE", "workspace(name = %s)\n" % repr(rctx.name))

kiln_compiler = repository_rule(
    implementation = _kiln_compiler_impl,
    attrs = {
        "compiler": attr.string(mandatory = True),
        "extra_files": attr.string_list(),
    },
    local = True,
    configure = True,
    doc = """A repository whose target :files is the compiler's identity.

    It holds links to the compiler driver, to each file of extra_files (the
    linker and its plug-in, say) and to the shared libraries ldd lists for
    them, and the compiler's --version text. kiln_cc_toolchain() makes these
    files inputs of every compile and link. Bazel digests them at each
    build; run "bazel sync --configure" after a compiler is installed under
    other file names, so that the list is made again.

    Args:
      compiler: absolute path of the compiler driver, as the tool-chain
        runs it.
      extra_files: absolute paths of further files that shape objects or
        programs: the linker, a link-time plug-in.
    """,
)

def _flags_feature(name, actions, flags):
    return feature(
        name = name,
        enabled = True,
        flag_sets = [flag_set(
            actions = actions,
            flag_groups = [flag_group(flags = flags)],
        )] if flags else [],
    )

def _compiler_path(ctx):
    described = None
    if KilnCompilerInfo in ctx.attr.compiler_files:
        described = ctx.attr.compiler_files[KilnCompilerInfo].path
    if ctx.attr.compiler and described and ctx.attr.compiler != described:
        fail("compiler '%s' is not the compiler '%s' that %s describes" %
             (ctx.attr.compiler, described, ctx.attr.compiler_files.label))
    if not ctx.attr.compiler and not described:
        fail("%s holds no kiln_compiler() description: give compiler as well" %
             ctx.attr.compiler_files.label)
    if not ctx.files.compiler_files:
        fail("compiler_files %s holds no file: the compiler would be in no action's key" %
             ctx.attr.compiler_files.label)
    return ctx.attr.compiler or described

def _kiln_cc_toolchain_config_impl(ctx):
    # Without its own copy of ar the tree's kiln-ar runs T-ar from each
    # machine's PATH, a program no action key holds: two machines with
    # different binutils would share archives either of them made.
    if not ctx.files._tool_ar:
        fail(("the Kiln tree @%s has no copy of ar in its tool directory " +
              "T/bin (T the target triple): its kiln-ar would run the T-ar " +
              "found on PATH, which is in no action's key. Copy the " +
              "target's ar there (docs/bazel.md).") %
             ctx.attr._ar.label.workspace_name)
    tools = dict(_DEFAULT_TOOLS)
    tools.update(ctx.attr.tools)
    tools["gcc"] = _compiler_path(ctx)
    # Bazel wants a path for "ar" as well, which only $(AR) would show: the
    # archive action runs the tree's kiln-ar (below). A plain ar there would
    # make archives without an index, so it names a program that fails.
    tools["ar"] = "/bin/false"
    tools.setdefault("cpp", tools["gcc"])
    return cc_common.create_cc_toolchain_config_info(
        ctx = ctx,
        toolchain_identifier = ctx.label.name,
        host_system_name = "local",
        target_system_name = "local",
        target_cpu = ctx.attr.cpu,
        target_libc = "local",
        compiler = ctx.attr.compiler_name,
        abi_version = "local",
        abi_libc_version = "local",
        cxx_builtin_include_directories = ctx.attr.include_directories,
        tool_paths = [tool_path(name = k, path = v) for k, v in tools.items()],
        features = [
            _flags_feature("kiln_compile_flags", _C_COMPILE + _CXX_COMPILE + _ASSEMBLE, ctx.attr.compile_flags),
            _flags_feature("kiln_cxx_flags", _CXX_COMPILE, ctx.attr.cxx_flags),
            _flags_feature("kiln_link_flags", _LINK, ctx.attr.link_flags),
        ],
        # The archiver is a file of the tree, not a path: Bazel refuses ".."
        # in tool paths, so a path could not reach the tree from another
        # package. The implied features are Bazel's own "rcsD <output>" and
        # "@<parameter file>".
        action_configs = [action_config(
            action_name = _ARCHIVE,
            enabled = True,
            tools = [tool(tool = ctx.file._ar)],
            implies = ["archiver_flags", "linker_param_file"],
        )],
    )

kiln_cc_toolchain_config = rule(
    implementation = _kiln_cc_toolchain_config_impl,
    attrs = {
        "compiler": attr.string(),
        "compiler_files": attr.label(mandatory = True, allow_files = True),
        "compiler_name": attr.string(default = "clang"),
        "compile_flags": attr.string_list(),
        "cxx_flags": attr.string_list(),
        "link_flags": attr.string_list(),
        "include_directories": attr.string_list(),
        "tools": attr.string_dict(),
        "cpu": attr.string(default = "k8"),
        "_ar": attr.label(
            default = Label("//:archiver"),
            allow_single_file = True,
        ),
        "_tool_ar": attr.label(default = Label("//:tool_ar")),
    },
    provides = [CcToolchainConfigInfo],
)

def kiln_cc_toolchain(
        name,
        compiler_files,
        compiler = "",
        compile_flags = [],
        cxx_flags = [],
        link_flags = [],
        include_directories = [],
        tools = {},
        compiler_name = "clang",
        cpu = "k8",
        exec_compatible_with = [],
        target_compatible_with = [],
        **kwargs):
    """A C/C++ tool-chain whose archive actions run Kiln's kiln-ar.

    Makes <name>_config (the configuration), <name>_all_files, <name>_cc
    (the cc_toolchain) and <name> (the toolchain to register).

    Args:
      name: name of the toolchain target to register.
      compiler_files: the compiler's files, inputs of every compile and
        link: the :files target of a kiln_compiler() repository, or a
        filegroup of your own (then give compiler as well). Required: a
        compiler outside every key lets a shared cache serve objects of
        another compiler.
      compiler: absolute path of the C/C++ compiler driver (e.g. clang); it
        also links. Taken from compiler_files when that is a
        kiln_compiler() repository's; must then be the same.
      compile_flags: flags of every C and C++ compile (e.g. -O2 -flto).
      cxx_flags: flags of C++ compiles only (e.g. -std=c++17).
      link_flags: flags of every link (e.g. -fuse-ld=gold -flto -lstdc++).
      include_directories: the compiler's own include directories, which
        Bazel must know to accept the system headers a source includes.
      tools: absolute paths replacing the defaults of ld, nm, objcopy,
        objdump, strip, gcov and cpp.
      compiler_name: the compiler's name for select() and features.
      cpu: the target's CPU name in Bazel's terms.
      exec_compatible_with: constraints of the machines that run the tools.
      target_compatible_with: constraints of the platforms built for.
      **kwargs: common attributes (visibility, tags) of the toolchain target.
    """
    kiln_cc_toolchain_config(
        name = name + "_config",
        compiler = compiler,
        compiler_files = compiler_files,
        compiler_name = compiler_name,
        compile_flags = compile_flags,
        cxx_flags = cxx_flags,
        link_flags = link_flags,
        include_directories = include_directories,
        tools = tools,
        cpu = cpu,
    )
    empty = Label("//:empty")
    native.filegroup(
        name = name + "_all_files",
        srcs = [Label("//:ar_files"), compiler_files],
    )

    # The compiler drives the assembler and the linker too.
    native.cc_toolchain(
        name = name + "_cc",
        toolchain_config = ":" + name + "_config",
        all_files = ":" + name + "_all_files",
        ar_files = Label("//:ar_files"),
        as_files = compiler_files,
        compiler_files = compiler_files,
        dwp_files = empty,
        linker_files = compiler_files,
        objcopy_files = empty,
        strip_files = empty,
        supports_param_files = True,
    )
    native.toolchain(
        name = name,
        toolchain = ":" + name + "_cc",
        toolchain_type = "@bazel_tools//tools/cpp:toolchain_type",
        exec_compatible_with = exec_compatible_with,
        target_compatible_with = target_compatible_with,
        **kwargs
    )
