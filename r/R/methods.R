# What a user does with a fit: look at it, choose a subtree, predict, read and write the files.

subtree <- function(object, which = c("min", "1se")) {
  if (!inherits(object, "nalvo")) stop("subtree: expected a nalvo fit", call. = FALSE)
  if (is.character(which)) which <- match.arg(which)
  object$selected <- .select(object, which)
  object
}

.rates_text <- function(r) paste(formatC(r, format = "f", digits = 3), collapse = " ")

print.nalvo <- function(x, digits = 2, ...) {
  sel <- x$selected
  cat("nalvo fit: ", x$run$n_obs, " cases, ", length(x$outcomes), " outcomes (",
      paste(x$outcomes, collapse = ", "), "); grown tree of ", nrow(x$tree), " nodes\n", sep = "")
  cat("subtree at ", .selection_text(sel), ": ", length(sel$terminals), " terminal nodes\n\n", sep = "")
  cat("node), split, cases, deviance, rates of ", paste(x$outcomes, collapse = " "), "\n", sep = "")
  cat("      * terminal node; (NA) missing entries go this way\n\n")
  nodes <- .subtree_nodes(x, sel$terminals)
  walk <- function(t, label) {
    i <- t + 1L
    rates <- unlist(x$tree[i, x$outcomes])
    terminal <- t %in% sel$terminals
    cat(strrep("  ", x$tree$depth[i]), t, ") ", label, " ", x$tree$cases[i], " ",
        formatC(x$tree$deviance[i], format = "f", digits = digits), " ", .rates_text(rates),
        if (terminal) " *", "\n", sep = "")
    if (!terminal) {
      for (side in c("left", "right")) {
        d <- x$tree[[side]][i]
        if (d %in% nodes) {
          goes <- x$tree$missing[i]
          walk(d, paste0(.condition(x, t, side), if (!is.na(goes) && goes == side) " (NA)" else ""))
        }
      }
    }
  }
  walk(0L, "root")
  invisible(x)
}

summary.nalvo <- function(object, ...) {
  sel <- object$selected
  cp <- object$cptable
  rules <- as.data.frame(object)
  best <- object$choice[["min"]]
  close <- integer()
  if (!is.na(best) && !is.na(cp$se[best]))
    close <- setdiff(cp$threshold[!is.na(cp$mean) & cp$mean <= cp$mean[best] + cp$se[best]], best)
  structure(list(call = object$call, selected = sel, choice = object$choice, cptable = cp,
                 within_se = close, rules = rules, outcomes = object$outcomes,
                 repetitions = object$run$repetitions, folds = object$run$folds),
            class = "summary.nalvo")
}

print.summary.nalvo <- function(x, ...) {
  if (!is.null(x$call)) {
    cat("Call:\n")
    print(x$call)
    cat("\n")
  }
  cat("Pruning sequence and ", x$folds, "-fold cross-validation, ", x$repetitions,
      " repetition", if (!identical(x$repetitions, 1L)) "s", ":\n", sep = "")
  cp <- x$cptable
  cp$cut <- ifelse(cp$cut == "", "-", cp$cut)
  print(cp, row.names = FALSE, digits = 6)
  cat("\n")
  if (is.na(x$choice[["min"]])) {
    cat("No cross-validation: the subtree is chosen by threshold only.\n")
  } else {
    cat("Smallest cross-validated mean: threshold ", x$choice[["min"]], "; one-standard-error rule: threshold ",
        x$choice[["1se"]], ".\n", sep = "")
    if (length(x$within_se))
      cat("Within one per-case standard error of the smallest mean: threshold",
          if (length(x$within_se) > 1L) "s", " ", paste(x$within_se, collapse = ", "),
          " (the choice is not clear-cut).\n", sep = "")
  }
  cat("\nTerminal nodes of the subtree at ", .selection_text(x$selected), ":\n", sep = "")
  r <- x$rules
  for (i in seq_len(nrow(r))) {
    cat("node ", r$node[i], ": ", r$rule[i], "\n  ", r$cases[i], " cases, deviance ",
        formatC(r$deviance[i], format = "f", digits = 2), "; rates ",
        paste(paste0(x$outcomes, " ", formatC(100 * unlist(r[i, x$outcomes]), format = "f", digits = 1), "%"),
              collapse = ", "), "\n", sep = "")
  }
  invisible(x)
}

as.data.frame.nalvo <- function(x, row.names = NULL, optional = FALSE, subtree = NULL, ...) {
  sel <- if (is.null(subtree)) x$selected else .select(x, subtree)
  t <- sel$terminals
  rules <- vapply(t, function(u) .rule(x, u), "")
  rates <- x$tree[t + 1L, x$outcomes, drop = FALSE]
  probs <- x$models$probabilities[t + 1L, , drop = FALSE]
  colnames(probs) <- paste0("p_", x$outcomes)
  out <- data.frame(node = t, rule = rules, cases = x$tree$cases[t + 1L], deviance = x$tree$deviance[t + 1L],
                    stringsAsFactors = FALSE)
  out <- cbind(out, rates, as.data.frame(probs, optional = TRUE))
  rownames(out) <- row.names
  out
}

plot.nalvo <- function(x, which = c("tree", "cv"), ...) {
  which <- match.arg(which)
  if (which == "cv") return(invisible(.plot_cv(x, ...)))
  sel <- x$selected
  nodes <- .subtree_nodes(x, sel$terminals)
  leaves <- sel$terminals
  # Leaves in left-to-right order, internal nodes above the middle of their daughters.
  pos <- numeric(nrow(x$tree))
  order_leaves <- integer()
  walk <- function(t) {
    if (t %in% leaves) {
      order_leaves <<- c(order_leaves, t)
      pos[t + 1L] <<- length(order_leaves)
    } else {
      walk(x$tree$left[t + 1L])
      walk(x$tree$right[t + 1L])
      pos[t + 1L] <<- (pos[x$tree$left[t + 1L] + 1L] + pos[x$tree$right[t + 1L] + 1L]) / 2
    }
  }
  walk(0L)
  depth <- x$tree$depth
  maxd <- max(depth[nodes + 1L])
  y <- function(t) maxd - depth[t + 1L]
  op <- par(mar = c(1, 1, 2, 1))
  on.exit(par(op))
  plot(NA, xlim = c(0.5, length(leaves) + 0.5), ylim = c(-0.9, maxd + 0.3), axes = FALSE, xlab = "", ylab = "",
       main = paste0("nalvo: subtree at ", .selection_text(sel)), ...)
  for (t in setdiff(nodes, leaves)) {
    for (side in c("left", "right")) {
      d <- x$tree[[side]][t + 1L]
      segments(pos[t + 1L], y(t), pos[d + 1L], y(t))
      segments(pos[d + 1L], y(t), pos[d + 1L], y(d))
    }
    goes <- x$tree$missing[t + 1L]
    label <- paste0(.condition(x, t, "left"), if (!is.na(goes) && goes == "left") " (NA)" else "")
    text(pos[t + 1L], y(t), label, pos = 3, cex = 0.75, offset = 0.3)
  }
  for (t in leaves) {
    rates <- unlist(x$tree[t + 1L, x$outcomes])
    text(pos[t + 1L], y(t), paste0("node ", t, "\nn=", x$tree$cases[t + 1L], "\n",
                                   paste(formatC(rates, format = "f", digits = 2), collapse = "\n")),
         pos = 1, cex = 0.7, offset = 0.3)
    points(pos[t + 1L], y(t), pch = 15, cex = 0.8)
  }
  mtext(paste("leaf rates, top to bottom:", paste(x$outcomes, collapse = ", ")), side = 1, cex = 0.75, line = -0.2)
  invisible(x)
}

.plot_cv <- function(x, ...) {
  cp <- x$cptable
  if (all(is.na(cp$mean))) stop("plot: the fit has no cross-validation (repetitions = 0)", call. = FALSE)
  lo <- cp$mean - ifelse(is.na(cp$se), 0, cp$se)
  hi <- cp$mean + ifelse(is.na(cp$se), 0, cp$se)
  plot(cp$threshold, cp$mean, type = "b", pch = 19, ylim = range(c(lo, hi), na.rm = TRUE), xaxt = "n",
       xlab = "threshold (terminal nodes)", ylab = "cross-validated deviance",
       main = "Cross-validation: mean and per-case standard error", ...)
  axis(1, at = cp$threshold, labels = paste0(cp$threshold, "\n(", cp$terminal_nodes, ")"), padj = 0.5, cex.axis = 0.8)
  ok <- !is.na(cp$se) & cp$se > 0
  arrows(cp$threshold[ok], lo[ok], cp$threshold[ok], hi[ok], angle = 90, code = 3, length = 0.04)
  best <- x$choice[["min"]]
  if (!is.na(best) && !is.na(cp$se[best])) abline(h = cp$mean[best] + cp$se[best], lty = 2)
  if (!is.na(x$choice[["1se"]])) points(x$choice[["1se"]], cp$mean[x$choice[["1se"]]], pch = 1, cex = 2)
  invisible(cp)
}

predict.nalvo <- function(object, newdata, type = c("prob", "node", "deviance"), subtree = c("min", "1se"),
                          fit = c("exact", "growing"), ...) {
  type <- match.arg(type)
  # Left out, the fit is nalvo-predict's default: the exact fit where the model file has it.
  fit <- if (missing(fit)) "" else match.arg(fit)
  sel <- if (missing(subtree)) object$selected else .select(object, if (is.character(subtree)) match.arg(subtree) else subtree)
  if (missing(newdata)) stop("predict: newdata is needed (the fit keeps no data)", call. = FALSE)
  if (!is.data.frame(newdata)) stop("newdata: expected a data frame", call. = FALSE)
  cols <- object$columns
  values <- vector("list", nrow(cols))
  for (c in which(cols$role %in% c("continuous", "ordinal", "nominal"))) {
    x <- .column_of(newdata, cols, c)
    if (is.null(x)) stop("newdata has no column ", cols$name[c], ", a covariate of the fit", call. = FALSE)
    values[[c]] <- .covariate_codes(object, c, x)
  }
  for (c in which(cols$role == "outcome")) {
    x <- .column_of(newdata, cols, c)
    if (!is.null(x)) values[[c]] <- .outcome_values(x, cols$name[c])
  }
  threshold <- if (sel$rule == "grown") 0L else sel$threshold
  p <- .nalvo_predict(object$handle, object$model_file, values, threshold, fit)
  switch(type,
         prob = {
           colnames(p$probabilities) <- object$outcomes
           rownames(p$probabilities) <- rownames(newdata)
           structure(p$probabilities, node = p$node, stopped = p$stopped)
         },
         node = structure(p$node, stopped = p$stopped),
         deviance = structure(p$deviance, node = p$node))
}

.column_of <- function(newdata, cols, c) {
  name <- cols$name[c]
  if (name %in% names(newdata)) return(newdata[[name]])
  NULL
}

# A covariate of newdata in the fit's codes: levels matched by name, numbers as they are.
.covariate_codes <- function(object, c, x) {
  lev <- object$levels[[c]]
  name <- object$columns$name[c]
  if (is.null(lev)) {
    if (is.factor(x)) x <- as.character(x)
    if (is.character(x)) {
      num <- suppressWarnings(as.numeric(x))
      if (any(is.na(num) & !is.na(x)))
        stop("newdata column ", name, ": expected numbers (a fit read from a model file knows its ",
             "categories and levels by their codes)", call. = FALSE)
      x <- num
    }
    if (is.logical(x)) x <- as.numeric(x)
    return(as.numeric(x))
  }
  if (object$columns$type[c] == "numeric") return(as.numeric(x))
  s <- as.character(x)
  codes <- match(s, lev) - 1
  unknown <- which(!is.na(s) & is.na(codes))
  if (length(unknown))
    stop("newdata column ", name, ", row ", unknown[1L], ": level \"", s[unknown[1L]],
         "\" is not one of the fit's levels", call. = FALSE)
  codes
}

read_nalvo <- function(file = "infor.json") {
  if (!file.exists(file)) stop("read_nalvo: no file ", file, call. = FALSE)
  text <- .read_text(file)
  report_file <- file.path(dirname(file), sub("\\.json$", "", basename(file)))
  report <- if (report_file != file && file.exists(report_file)) .read_text(report_file) else NULL
  object <- .nalvo_object(text, report, where = paste0("model file \"", file, "\""))
  object$call <- NULL
  object
}

.read_text <- function(file) {
  bytes <- readBin(file, "raw", file.size(file))
  rawToChar(bytes)
}

write_nalvo <- function(fit, dir = ".") {
  if (!inherits(fit, "nalvo")) stop("write_nalvo: expected a nalvo fit", call. = FALSE)
  if (is.null(fit$report)) stop("write_nalvo: the fit has no report (it was read without its infor file)", call. = FALSE)
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE)) stop("write_nalvo: cannot create ", dir, call. = FALSE)
  paths <- file.path(dir, c("infor", "infor.json"))
  # Each file under a temporary name renamed into place, as the program writes its model file.
  for (k in 1:2) {
    part <- paste0(paths[k], ".part")
    writeBin(charToRaw(c(fit$report, fit$model_file)[k]), part)
    if (!file.rename(part, paths[k])) {
      unlink(part)
      stop("write_nalvo: cannot write ", paths[k], call. = FALSE)
    }
  }
  invisible(paths)
}
