'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { useServer, ALICE } = require('../testlib/fixture');

const ctx = useServer();

describe('web pages', () => {
    test('index page answers under both paths and records the token header', async () => {
        const token = await ctx.login(...ALICE);
        const withToken = await ctx.call('GET', 'index/main', { token });
        assert.equal(withToken.http, 200);
        assert.match(withToken.headers.get('content-type'), /text\/html/);
        assert.match(withToken.text, /ClientDataBrige/);
        assert.match(withToken.text, /alice@example\.com/);

        const doubled = await ctx.call('GET', '/index/main');
        assert.equal(doubled.http, 200);
        assert.match(doubled.text, /未登录/);

        const visits = await ctx.json('GET', '__test/pages');
        assert.deepEqual(visits.map((v) => [v.path, v.authorization, v.user]), [
            ['/index/main', `Token  ${token}`, 'alice@example.com'],
            ['/index/main', '', ''],
        ]);
    });

    test('user centre shows its flag as text, and no flag line without one', async () => {
        const reply = await ctx.call('GET', 'user/usercenter?flag=%3Cb%3Ex');
        assert.equal(reply.http, 200);
        assert.match(reply.text, /安装标记：&lt;b&gt;x/);
        const empty = await ctx.call('GET', 'user/usercenter?flag=');
        assert.equal(empty.http, 200);
        assert.doesNotMatch(empty.text, /flag=|id="flag"/);
        const visits = await ctx.json('GET', '__test/pages');
        assert.equal(visits[0].query.flag, '<b>x');
    });

    test('pages are styled like the client\'s own pages', async () => {
        for (const path of ['index/main', 'user/usercenter']) {
            const reply = await ctx.call('GET', path);
            assert.match(reply.text, /<style>[^<]*font:[^;<]*sans-serif/, path);
        }
    });

    test('reset forgets the visits', async () => {
        await ctx.call('GET', 'index/main');
        ctx.running.state.reset();
        assert.deepEqual(await ctx.json('GET', '__test/pages'), []);
    });
});
